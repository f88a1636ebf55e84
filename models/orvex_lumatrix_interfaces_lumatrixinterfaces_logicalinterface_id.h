/*
 * Identifies a logical interface by two integers and a name, with a table that ties them to their
 * JSON keys.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceID
    : Record<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceID> {
  // Both integers start at 0, so a default-built record has defined values, but 0 does not show
  // whether a number was set.
  int64_t Ifindex = 0;
  int64_t Index = 0;
  std::string Name;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.logicalinterface.Id";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceID";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceID;
    return std::tuple{Field{"ifindex", &T::Ifindex, kOmit}, Field{"index", &T::Index, kOmit},
                      Field{"name", &T::Name, kOmit}};
  }
};

}  // namespace tandor::models
