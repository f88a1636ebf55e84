/*
 * Puts one Ethernet settings record under the single key "ethernet", giving an object of the shape
 * {"ethernet": {...}}.
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_ethernet_if_properties_group.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesEthernetIfPropertiesGroupWrapper
    : Wrapper<OrvexLumatrixInterfacesEthernetIfPropertiesGroupWrapper> {
  // Starts out unset, which is distinct from holding a record whose own members are all at their
  // defaults.
  std::optional<OrvexLumatrixInterfacesEthernetIfPropertiesGroup> Ethernet;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.EthernetIfPropertiesGroupWrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesEthernetIfPropertiesGroupWrapper";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesEthernetIfPropertiesGroupWrapper;
    return std::tuple{Field{"ethernet", &T::Ethernet, kOmit}};
  }
};

}  // namespace tandor::models
