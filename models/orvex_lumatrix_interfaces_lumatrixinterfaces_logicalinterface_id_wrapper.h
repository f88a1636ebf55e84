/*
 * Holds the identity record of a logical interface under the single key "id".
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_id.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceIDWrapper
    : Wrapper<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceIDWrapper> {
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceID> ID;

  // This text ends in "IdWrapper" while the struct and kTypeName end in "IDWrapper", so a search
  // or comparison that respects case has to use the right spelling for each.
  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.logicalinterface.IdWrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceIDWrapper";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceIDWrapper;
    return std::tuple{Field{"id", &T::ID, kOmit}};
  }
};

}  // namespace tandor::models
