/*
 * Holds the properties record of a physical interface under the key "properties".
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_properties.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfacePropertiesWrapper
    : Wrapper<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfacePropertiesWrapper> {
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceProperties> Properties;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.physicalinterface.PropertiesWrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfacePropertiesWrapper";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfacePropertiesWrapper;
    // With only the Ethernet record set, the value nests as {"properties": {"ethernet": {...}}}.
    // The logical interface wrapper has the same outer key, but its inner record has "ipv4"
    // instead.
    return std::tuple{Field{"properties", &T::Properties, kOmit}};
  }
};

}  // namespace tandor::models
