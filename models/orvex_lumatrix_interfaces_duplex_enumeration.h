/*
 * Defines a string enumeration with three listed texts and hands them, together with its two
 * names, to the shared Enumeration base.
 */
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "models/enumeration.h"

namespace tandor::models {

inline constexpr std::array<std::string_view, 3> orvexLumatrixInterfacesDuplexEnumerationEnum = {
    "Unknown", "full", "half"};

struct OrvexLumatrixInterfacesDuplexEnumeration
    : Enumeration<OrvexLumatrixInterfacesDuplexEnumeration> {
  using Enumeration::Enumeration;
  static constexpr std::string_view kDefinition = "orvex.lumatrix.interfaces.DuplexEnumeration";
  static constexpr std::string_view kTypeName = "OrvexLumatrixInterfacesDuplexEnumeration";
  // The span points into a namespace-scope constexpr array, so it stays valid for the whole
  // program.
  static constexpr std::span<const std::string_view> Values() {
    return orvexLumatrixInterfacesDuplexEnumerationEnum;
  }
};

}  // namespace tandor::models
