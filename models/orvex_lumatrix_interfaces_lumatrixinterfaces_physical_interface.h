/*
 * Models one physical interface as a name and three optional nested records for identity,
 * properties and state. Fields() ties these members to their JSON keys, and the nested types
 * supply their own tables for the levels below.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_id.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_properties.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_state.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterface
    : Record<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterface> {
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceID> ID;
  // Separate from the Name inside ID. Nothing in this struct keeps the two equal, so code that
  // changes one has to decide what happens to the other.
  std::string Name;
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceProperties> Properties;
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceState> State;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.PhysicalInterface";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterface";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterface;
    return std::tuple{Field{"id", &T::ID, kOmit}, Field{"name", &T::Name, kOmit},
                      Field{"properties", &T::Properties, kOmit}, Field{"state", &T::State, kOmit}};
  }
};

}  // namespace tandor::models
