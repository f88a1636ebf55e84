/*
 * Describes the Ethernet settings of an interface as a record: plain data members plus a
 * compile-time table that ties each JSON key to its member. The Record base receives the struct as
 * its template argument, so it can reach Fields() without virtual calls.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_duplex_enumeration.h"
#include "models/orvex_lumatrix_interfaces_speed_enumeration.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesEthernetIfPropertiesGroup
    : Record<OrvexLumatrixInterfacesEthernetIfPropertiesGroup> {
  // An optional bool keeps three states apart: unset, false and true.
  std::optional<bool> AutoNegotiation;
  OrvexLumatrixInterfacesDuplexEnumeration Duplex;
  std::optional<bool> FlowControl;
  std::string MacAddress;
  OrvexLumatrixInterfacesSpeedEnumeration Speed;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.EthernetIfPropertiesGroup";
  static constexpr std::string_view kTypeName = "OrvexLumatrixInterfacesEthernetIfPropertiesGroup";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesEthernetIfPropertiesGroup;
    return std::tuple{
        Field{"auto-negotiation", &T::AutoNegotiation, kOmit}, Field{"duplex", &T::Duplex, kOmit},
        Field{"flow-control", &T::FlowControl, kOmit}, Field{"mac-address", &T::MacAddress, kOmit},
        Field{"speed", &T::Speed, kOmit}};
  }
};

}  // namespace tandor::models
