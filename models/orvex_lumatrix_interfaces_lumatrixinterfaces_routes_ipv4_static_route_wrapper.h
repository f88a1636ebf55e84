/*
 * Holds a single IPv4 static route under the key "ipv4-static-route".
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4_static_route.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRouteWrapper
    : Wrapper<OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRouteWrapper> {
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRoute> IPV4StaticRoute;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.routes.Ipv4StaticRouteWrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRouteWrapper";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRouteWrapper;
    // In the Routes record this key stands for a list marked kAlways. Here its value is one route
    // object marked kOmit, so text written for one type does not have the shape of the other.
    return std::tuple{Field{"ipv4-static-route", &T::IPV4StaticRoute, kOmit}};
  }
};

}  // namespace tandor::models
