/*
 * Models one logical interface as an index and three nested records for its identity, properties
 * and state. Each nested record is optional, so a partly filled interface can still be
 * represented. Fields() lists the JSON keys with their members, and a new member needs an entry
 * there to get a key.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_id.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_properties.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_state.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterface
    : Record<OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterface> {
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceID> ID;
  // A plain integer cannot tell an unset index from a real 0. This is a separate member from the
  // Index inside ID.
  int64_t Index = 0;
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceProperties> Properties;
  std::optional<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceState> State;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.LogicalInterface";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterface";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterface;
    return std::tuple{Field{"id", &T::ID, kOmit}, Field{"index", &T::Index, kOmit},
                      Field{"properties", &T::Properties, kOmit}, Field{"state", &T::State, kOmit}};
  }
};

}  // namespace tandor::models
