/*
 * Holds the IPv4 static routes as a list under "ipv4-static-route", the one key of this record.
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4_static_route.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesRoutes
    : Record<OrvexLumatrixInterfacesLumatrixinterfacesRoutes> {
  // An unset list, an empty list and a list with unset entries are three different values, and
  // code that walks the routes has to check both optionals.
  std::optional<
      std::vector<std::optional<OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRoute>>>
      IPV4StaticRoute;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.Routes";
  static constexpr std::string_view kTypeName = "OrvexLumatrixInterfacesLumatrixinterfacesRoutes";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesRoutes;
    return std::tuple{Field{"ipv4-static-route", &T::IPV4StaticRoute, kAlways}};
  }
};

}  // namespace tandor::models
