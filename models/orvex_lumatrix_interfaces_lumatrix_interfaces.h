/*
 * Gathers the interfaces tree in one record: a list of logical interfaces, a list of physical
 * interfaces and one routes record. Fields() ties these members to their JSON keys, and the nested
 * records bring their own tables. The two lists are marked kAlways, while the routes record is
 * marked kOmit.
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logical_interface.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physical_interface.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixInterfaces
    : Record<OrvexLumatrixInterfacesLumatrixInterfaces> {
  // The outer optional tells an unset list from an empty one, and the inner optional lets a single
  // entry be unset.
  std::optional<
      std::vector<std::optional<OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterface>>>
      LogicalInterface;
  std::optional<
      std::vector<std::optional<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterface>>>
      PhysicalInterface;
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesRoutes> Routes;

  static constexpr std::string_view kDefinition = "orvex.lumatrix.interfaces.LumatrixInterfaces";
  static constexpr std::string_view kTypeName = "OrvexLumatrixInterfacesLumatrixInterfaces";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixInterfaces;
    return std::tuple{Field{"logical-interface", &T::LogicalInterface, kAlways},
                      Field{"physical-interface", &T::PhysicalInterface, kAlways},
                      Field{"routes", &T::Routes, kOmit}};
  }
};

}  // namespace tandor::models
