/*
 * Groups the properties of a logical interface, which here means one IPv4 record under the key
 * "ipv4".
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_properties_ipv4.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceProperties
    : Record<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceProperties> {
  // While this is unset there is no IPv4 record at all; once it is set, the record may still have
  // empty strings throughout.
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesIPV4> IPV4;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.logicalinterface.Properties";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceProperties";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceProperties;
    return std::tuple{Field{"ipv4", &T::IPV4, kOmit}};
  }
};

}  // namespace tandor::models
