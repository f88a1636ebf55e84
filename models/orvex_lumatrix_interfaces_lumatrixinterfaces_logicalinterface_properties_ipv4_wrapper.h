/*
 * Holds one IPv4 settings record under the single key "ipv4".
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_properties_ipv4.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesIPV4Wrapper
    : Wrapper<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesIPV4Wrapper> {
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesIPV4> IPV4;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.logicalinterface.properties.Ipv4Wrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesIPV4Wrapper";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesIPV4Wrapper;
    // The logical interface Properties record has the same key and mark, so both types share the
    // outer shape {"ipv4": {...}}. Their kDefinition and kTypeName still name them as two
    // different types.
    return std::tuple{Field{"ipv4", &T::IPV4, kOmit}};
  }
};

}  // namespace tandor::models
