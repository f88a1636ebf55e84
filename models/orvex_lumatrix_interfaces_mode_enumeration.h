/*
 * Declares an enumeration type together with the table of texts it lists, which Values exposes as
 * a span.
 */
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "models/enumeration.h"

namespace tandor::models {

inline constexpr std::array<std::string_view, 2> orvexLumatrixInterfacesModeEnumerationEnum = {
    "management", "wayside-channel"};

struct OrvexLumatrixInterfacesModeEnumeration
    : Enumeration<OrvexLumatrixInterfacesModeEnumeration> {
  using Enumeration::Enumeration;
  static constexpr std::string_view kDefinition = "orvex.lumatrix.interfaces.ModeEnumeration";
  static constexpr std::string_view kTypeName = "OrvexLumatrixInterfacesModeEnumeration";
  static constexpr std::span<const std::string_view> Values() {
    // The span views a namespace-scope constexpr array, so it stays valid for the whole run and
    // copies nothing.
    return orvexLumatrixInterfacesModeEnumerationEnum;
  }
};

}  // namespace tandor::models
