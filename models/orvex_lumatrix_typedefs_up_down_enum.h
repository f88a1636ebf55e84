/*
 * Declares a two-value enumeration type and the table of texts behind it.
 */
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "models/enumeration.h"

namespace tandor::models {

inline constexpr std::array<std::string_view, 2> orvexLumatrixTypedefsUpDownEnumEnum = {"down",
                                                                                        "up"};

// Neither listed text is empty, yet an empty field passes record validation, because CheckField
// skips Check for it.
struct OrvexLumatrixTypedefsUpDownEnum : Enumeration<OrvexLumatrixTypedefsUpDownEnum> {
  using Enumeration::Enumeration;
  static constexpr std::string_view kDefinition = "orvex.lumatrix.typedefs.UpDownEnum";
  static constexpr std::string_view kTypeName = "OrvexLumatrixTypedefsUpDownEnum";
  static constexpr std::span<const std::string_view> Values() {
    return orvexLumatrixTypedefsUpDownEnumEnum;
  }
};

}  // namespace tandor::models
