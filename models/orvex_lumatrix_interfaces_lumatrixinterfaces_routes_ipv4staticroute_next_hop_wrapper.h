/*
 * Holds a single next hop under the key "next-hop", where the static route record has a list.
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4staticroute_next_hop.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopWrapper
    : Wrapper<OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopWrapper> {
  // The value is a composed type, so the object under the key has the members of both parts side
  // by side, not one nested object for each part.
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHop> NextHop;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.routes.ipv4staticroute.NextHopWrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopWrapper";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopWrapper;
    return std::tuple{Field{"next-hop", &T::NextHop, kOmit}};
  }
};

}  // namespace tandor::models
