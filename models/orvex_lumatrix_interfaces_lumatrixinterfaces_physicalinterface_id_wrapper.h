/*
 * Holds the identity record of a physical interface under the single key "id".
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_id.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceIDWrapper
    : Wrapper<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceIDWrapper> {
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceID> ID;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.physicalinterface.IdWrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceIDWrapper";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceIDWrapper;
    // The logical interface ID wrapper uses the same key, so the outer JSON shape does not tell
    // the two apart. The caller has to know which type to use.
    return std::tuple{Field{"id", &T::ID, kOmit}};
  }
};

}  // namespace tandor::models
