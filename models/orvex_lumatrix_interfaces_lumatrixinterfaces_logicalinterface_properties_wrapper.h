/*
 * Holds the properties record of a logical interface under the key "properties".
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_properties.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesWrapper
    : Wrapper<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesWrapper> {
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceProperties> Properties;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.logicalinterface.PropertiesWrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesWrapper";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesWrapper;
    // A filled value nests as {"properties": {"ipv4": {...}}}: the outer key comes from this table
    // and the inner one from the table of the record itself, so each level is changed in its own
    // struct.
    return std::tuple{Field{"properties", &T::Properties, kOmit}};
  }
};

}  // namespace tandor::models
