/*
 * Declares a flat record of two flags, a text and an integer, with the field table that validation
 * and the type registry walk.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesRouteNextHopGroup : Record<OrvexLumatrixInterfacesRouteNextHopGroup> {
  // Optional keeps three states apart: unset, false and true.
  std::optional<bool> Active;
  std::string AssociatedInterface;
  // Has no unset state, unlike the flags: a default-built record already holds 0.
  int64_t Metric = 0;
  std::optional<bool> Static;

  static constexpr std::string_view kDefinition = "orvex.lumatrix.interfaces.RouteNextHopGroup";
  static constexpr std::string_view kTypeName = "OrvexLumatrixInterfacesRouteNextHopGroup";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesRouteNextHopGroup;
    return std::tuple{Field{"active", &T::Active, kOmit},
                      Field{"associated-interface", &T::AssociatedInterface, kOmit},
                      Field{"metric", &T::Metric, kOmit}, Field{"static", &T::Static, kOmit}};
  }
};

}  // namespace tandor::models
