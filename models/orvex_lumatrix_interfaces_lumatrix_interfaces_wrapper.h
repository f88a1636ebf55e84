/*
 * Holds the whole interfaces record under the one key "lumatrix-interfaces", which adds a named
 * outer level above the lists.
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrix_interfaces.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixInterfacesWrapper
    : Wrapper<OrvexLumatrixInterfacesLumatrixInterfacesWrapper> {
  std::optional<OrvexLumatrixInterfacesLumatrixInterfaces> LumatrixInterfaces;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.LumatrixInterfacesWrapper";
  static constexpr std::string_view kTypeName = "OrvexLumatrixInterfacesLumatrixInterfacesWrapper";
  // Keys are bound to pointers to members, so the table needs no instance and can be built at
  // compile time.
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixInterfacesWrapper;
    return std::tuple{Field{"lumatrix-interfaces", &T::LumatrixInterfaces, kOmit}};
  }
};

}  // namespace tandor::models
