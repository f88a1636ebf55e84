/*
 * Holds a single physical interface under the key "physical-interface".
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physical_interface.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterfaceWrapper
    : Wrapper<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterfaceWrapper> {
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterface> PhysicalInterface;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.PhysicalInterfaceWrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterfaceWrapper";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterfaceWrapper;
    // The list in LumatrixInterfaces has the same key, but its value there is a vector marked
    // kAlways. A lone interface here is one object, not a list with one entry.
    return std::tuple{Field{"physical-interface", &T::PhysicalInterface, kOmit}};
  }
};

}  // namespace tandor::models
