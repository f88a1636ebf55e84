/*
 * Records the state of a physical interface as two enumerations, one enabled or disabled and one
 * up or down.
 */
#pragma once

#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_typedefs_enabled_disabled_enum.h"
#include "models/orvex_lumatrix_typedefs_up_down_enum.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceState
    : Record<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceState> {
  // The IPv4 settings use this same enumeration type, so a change to its values reaches both
  // records.
  OrvexLumatrixTypedefsEnabledDisabledEnum AdminState;
  // Kept apart from AdminState, so an enabled interface can be recorded as down.
  OrvexLumatrixTypedefsUpDownEnum OperationalState;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.physicalinterface.State";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceState";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceState;
    return std::tuple{Field{"admin-state", &T::AdminState, kOmit},
                      Field{"operational-state", &T::OperationalState, kOmit}};
  }
};

}  // namespace tandor::models
