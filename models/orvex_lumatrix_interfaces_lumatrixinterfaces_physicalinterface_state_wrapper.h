/*
 * Holds the state record of a physical interface under the single key "state".
 */
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_state.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceStateWrapper
    : Wrapper<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceStateWrapper> {
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceState> State;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.physicalinterface.StateWrapper";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceStateWrapper";
  // The base receives this struct while it is still incomplete. Inside a member function body the
  // struct counts as complete, so taking the address of State works here.
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceStateWrapper;
    return std::tuple{Field{"state", &T::State, kOmit}};
  }
};

}  // namespace tandor::models
