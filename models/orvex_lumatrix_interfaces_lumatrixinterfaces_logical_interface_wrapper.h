/*
 * Holds a single logical interface under the key "logical-interface".
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logical_interface.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterfaceWrapper
    : Wrapper<OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterfaceWrapper> {
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterface> LogicalInterface;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.LogicalInterfaceWrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterfaceWrapper";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterfaceWrapper;
    // LumatrixInterfaces uses the same key for a list marked kAlways. Here the key holds one
    // record and is marked kOmit, so the two JSON shapes are not interchangeable.
    return std::tuple{Field{"logical-interface", &T::LogicalInterface, kOmit}};
  }
};

}  // namespace tandor::models
