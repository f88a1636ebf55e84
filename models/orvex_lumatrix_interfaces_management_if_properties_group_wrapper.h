/*
 * Declares a wrapper model around one optional management properties record, exposing it through a
 * one-entry field table.
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_management_if_properties_group.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesManagementIfPropertiesGroupWrapper
    : Wrapper<OrvexLumatrixInterfacesManagementIfPropertiesGroupWrapper> {
  // When present, validation descends into this record, so a mode that fails its check there also
  // fails the wrapper; when absent, nothing is checked.
  std::optional<OrvexLumatrixInterfacesManagementIfPropertiesGroup> Management;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.ManagementIfPropertiesGroupWrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesManagementIfPropertiesGroupWrapper";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesManagementIfPropertiesGroupWrapper;
    return std::tuple{Field{"management", &T::Management, kOmit}};
  }
};

}  // namespace tandor::models
