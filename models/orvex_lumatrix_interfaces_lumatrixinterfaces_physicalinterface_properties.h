/*
 * Groups the properties of a physical interface into an Ethernet record and a management record,
 * each under its own key.
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_ethernet_if_properties_group.h"
#include "models/orvex_lumatrix_interfaces_management_if_properties_group.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceProperties
    : Record<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceProperties> {
  // The same record type is used by the Ethernet wrapper, so a change to it shows in both places.
  std::optional<OrvexLumatrixInterfacesEthernetIfPropertiesGroup> Ethernet;
  // Independent of Ethernet: the struct allows either, both or neither to be set.
  std::optional<OrvexLumatrixInterfacesManagementIfPropertiesGroup> Management;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.physicalinterface.Properties";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceProperties";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceProperties;
    return std::tuple{Field{"ethernet", &T::Ethernet, kOmit},
                      Field{"management", &T::Management, kOmit}};
  }
};

}  // namespace tandor::models
