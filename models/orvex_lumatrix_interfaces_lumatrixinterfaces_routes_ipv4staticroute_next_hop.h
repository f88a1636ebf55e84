/*
 * Builds a next hop from two separate records that share one JSON object. Writing merges their
 * texts and reading fills both from the same object, so the JSON shows no trace of the split.
 */
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4staticroute_next_hop_all_of1.h"
#include "models/orvex_lumatrix_interfaces_route_next_hop_group.h"
#include "models/record.h"

namespace tandor::models {

// Each part has the same name as its type. The ::tandor::models:: prefix keeps that name from
// changing meaning inside the struct.
struct OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHop
    : Composed<OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHop> {
  ::tandor::models::OrvexLumatrixInterfacesRouteNextHopGroup
      OrvexLumatrixInterfacesRouteNextHopGroup;
  ::tandor::models::OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1
      OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.routes.ipv4staticroute.NextHop";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHop";
  // Lists the parts in the order MarshalJSON joins them: {"a":1} and {"index":2} become
  // {"a":1,"index":2}.
  static constexpr auto Parts() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHop;
    return std::tuple{
        &T::OrvexLumatrixInterfacesRouteNextHopGroup,
        &T::OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1};
  }

  // The two parts' objects joined into one, the group's keys first.
  std::string MarshalJSON() const;
  // Fills both parts from the same JSON object.
  openapi::ErrorPtr UnmarshalJSON(std::string_view bytes);
};

}  // namespace tandor::models
