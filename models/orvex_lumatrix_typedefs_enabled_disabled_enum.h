/*
 * Declares a two-value enumeration type whose texts come from one shared table.
 */
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "models/enumeration.h"

namespace tandor::models {

// These are texts, not a boolean: a field of this type gets FieldKind::kEnumeration in the
// registry, while optional bools get kBoolean.
inline constexpr std::array<std::string_view, 2> orvexLumatrixTypedefsEnabledDisabledEnumEnum = {
    "disabled", "enabled"};

struct OrvexLumatrixTypedefsEnabledDisabledEnum
    : Enumeration<OrvexLumatrixTypedefsEnabledDisabledEnum> {
  using Enumeration::Enumeration;
  static constexpr std::string_view kDefinition = "orvex.lumatrix.typedefs.EnabledDisabledEnum";
  static constexpr std::string_view kTypeName = "OrvexLumatrixTypedefsEnabledDisabledEnum";
  static constexpr std::span<const std::string_view> Values() {
    return orvexLumatrixTypedefsEnabledDisabledEnumEnum;
  }
};

}  // namespace tandor::models
