/*
 * Holds the state record of a logical interface under the single key "state".
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_state.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceStateWrapper
    : Wrapper<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceStateWrapper> {
  // The record is stored by value inside the optional, so its full definition has to be included
  // rather than forward declared, and a copy of the wrapper has its own state.
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceState> State;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.logicalinterface.StateWrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceStateWrapper";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceStateWrapper;
    return std::tuple{Field{"state", &T::State, kOmit}};
  }
};

}  // namespace tandor::models
