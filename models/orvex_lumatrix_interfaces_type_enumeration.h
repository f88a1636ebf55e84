/*
 * Declares an enumeration type with two listed texts, handed out as a span by Values.
 */
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "models/enumeration.h"

namespace tandor::models {

// Describe in the registry copies these texts in this order, so reordering them reorders the
// values of the type's entry.
inline constexpr std::array<std::string_view, 2> orvexLumatrixInterfacesTypeEnumerationEnum = {
    "ethernet", "serial"};

struct OrvexLumatrixInterfacesTypeEnumeration
    : Enumeration<OrvexLumatrixInterfacesTypeEnumeration> {
  using Enumeration::Enumeration;
  static constexpr std::string_view kDefinition = "orvex.lumatrix.interfaces.TypeEnumeration";
  static constexpr std::string_view kTypeName = "OrvexLumatrixInterfacesTypeEnumeration";
  static constexpr std::span<const std::string_view> Values() {
    return orvexLumatrixInterfacesTypeEnumerationEnum;
  }
};

}  // namespace tandor::models
