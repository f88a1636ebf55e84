/*
 * Declares a wrapper model around one optional routes record, with the names and field table from
 * which validation and the type registry work.
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesRoutesWrapper
    : Wrapper<OrvexLumatrixInterfacesLumatrixinterfacesRoutesWrapper> {
  // An empty optional is valid: CheckField returns no failure for it, and only a present record
  // has its own Validate run.
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesRoutes> Routes;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.RoutesWrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesRoutesWrapper";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesRoutesWrapper;
    return std::tuple{Field{"routes", &T::Routes, kOmit}};
  }
};

}  // namespace tandor::models
