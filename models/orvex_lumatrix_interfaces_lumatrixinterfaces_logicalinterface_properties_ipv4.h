/*
 * Carries the IPv4 settings of a logical interface: an administrative state, then separate strings
 * for addresses and gateways. Fields() pairs each member with a hyphenated JSON key, and every
 * entry is marked kOmit. Addresses are held as plain text.
 */
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_typedefs_enabled_disabled_enum.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesIPV4
    : Record<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesIPV4> {
  OrvexLumatrixTypedefsEnabledDisabledEnum AdminState;
  // Strings start out empty, so an address that was not set looks the same as one set to empty
  // text.
  std::string ApipaIPAddress;
  std::string BackupGateway;
  std::string DhcpGateway;
  std::string DhcpIPAddress;
  std::string OperGateway;
  std::string OperIPAddress;
  std::string UserGateway;
  std::string UserIPAddress;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.logicalinterface.properties.Ipv4";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesIPV4";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesIPV4;
    // Each key is literal text, not derived from the member name, so renaming a member leaves its
    // JSON key as it was.
    return std::tuple{Field{"admin-state", &T::AdminState, kOmit},
                      Field{"apipa-ip-address", &T::ApipaIPAddress, kOmit},
                      Field{"backup-gateway", &T::BackupGateway, kOmit},
                      Field{"dhcp-gateway", &T::DhcpGateway, kOmit},
                      Field{"dhcp-ip-address", &T::DhcpIPAddress, kOmit},
                      Field{"oper-gateway", &T::OperGateway, kOmit},
                      Field{"oper-ip-address", &T::OperIPAddress, kOmit},
                      Field{"user-gateway", &T::UserGateway, kOmit},
                      Field{"user-ip-address", &T::UserIPAddress, kOmit}};
  }
};

}  // namespace tandor::models
