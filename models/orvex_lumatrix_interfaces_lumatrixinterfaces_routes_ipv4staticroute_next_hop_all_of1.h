/*
 * Carries the part of a next hop that lies outside the shared group: an index and an IP address.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1
    : Record<OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1> {
  int64_t Index = 0;
  std::string IPAddress;

  // Unlike the dotted definition names of the neighbouring records, this one has no dots and
  // differs from kTypeName just in its first letter.
  static constexpr std::string_view kDefinition =
      "orvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1;
    return std::tuple{Field{"index", &T::Index, kOmit}, Field{"ip-address", &T::IPAddress, kOmit}};
  }
};

}  // namespace tandor::models
