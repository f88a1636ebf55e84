/*
 * Describes one IPv4 static route as a destination string and a list of next hops.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4staticroute_next_hop.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRoute
    : Record<OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRoute> {
  std::string Destination;
  // One destination can have several next hops, kept in the order of the vector. Each entry may
  // itself be unset, so test it before use.
  std::optional<std::vector<
      std::optional<OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHop>>>
      NextHop;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.routes.Ipv4StaticRoute";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRoute";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRoute;
    // The marks differ: kOmit for the string, kAlways for the list.
    return std::tuple{Field{"destination", &T::Destination, kOmit},
                      Field{"next-hop", &T::NextHop, kAlways}};
  }
};

}  // namespace tandor::models
