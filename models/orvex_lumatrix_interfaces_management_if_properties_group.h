/*
 * Declares a record with a single enumeration member, listed in the field table that validation
 * and the type registry walk.
 */
#pragma once

#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_mode_enumeration.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesManagementIfPropertiesGroup
    : Record<OrvexLumatrixInterfacesManagementIfPropertiesGroup> {
  // Not an optional: the empty value plays that part, and CheckField returns before calling Check
  // on it.
  OrvexLumatrixInterfacesModeEnumeration Mode;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.ManagementIfPropertiesGroup";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesManagementIfPropertiesGroup";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesManagementIfPropertiesGroup;
    return std::tuple{Field{"mode", &T::Mode, kOmit}};
  }
};

}  // namespace tandor::models
