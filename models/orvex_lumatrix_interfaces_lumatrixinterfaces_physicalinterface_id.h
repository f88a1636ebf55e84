/*
 * Identifies a physical interface by description, number, name and type, the last of them held as
 * an enumeration.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "models/orvex_lumatrix_interfaces_type_enumeration.h"
#include "models/record.h"

namespace tandor::models {

struct OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceID
    : Record<OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceID> {
  std::string Description;
  // Without the initializer, a default-initialized record would hold an indeterminate number here.
  int64_t Ifindex = 0;
  std::string Name;
  // Held directly rather than in an optional, so the enumeration object exists even when no type
  // was given.
  OrvexLumatrixInterfacesTypeEnumeration Type;

  static constexpr std::string_view kDefinition =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.physicalinterface.Id";
  static constexpr std::string_view kTypeName =
      "OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceID";
  static constexpr auto Fields() {
    using T = OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceID;
    return std::tuple{Field{"description", &T::Description, kOmit},
                      Field{"ifindex", &T::Ifindex, kOmit}, Field{"name", &T::Name, kOmit},
                      Field{"type", &T::Type, kOmit}};
  }
};

}  // namespace tandor::models
