/*
 * Declares an enumeration type for speeds and the table of texts it lists.
 */
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "models/enumeration.h"

namespace tandor::models {

// The count must follow the entries: with 6 the array would end in an empty text, and with 4 it
// would not compile.
inline constexpr std::array<std::string_view, 5> orvexLumatrixInterfacesSpeedEnumerationEnum = {
    "Unknown", "10M", "100M", "1G", "10G"};

struct OrvexLumatrixInterfacesSpeedEnumeration
    : Enumeration<OrvexLumatrixInterfacesSpeedEnumeration> {
  using Enumeration::Enumeration;
  static constexpr std::string_view kDefinition = "orvex.lumatrix.interfaces.SpeedEnumeration";
  static constexpr std::string_view kTypeName = "OrvexLumatrixInterfacesSpeedEnumeration";
  static constexpr std::span<const std::string_view> Values() {
    return orvexLumatrixInterfacesSpeedEnumerationEnum;
  }
};

}  // namespace tandor::models
