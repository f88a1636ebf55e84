/*
 * Turns the model types listed in AllTypes into plain run-time descriptions. Types starts the work
 * on its first call: DescribeAll expands the list, the Describe without parameters picks a form
 * for each type and gathers its values, parts or fields, and the Describe taking a key classifies
 * one field by its C++ member type. These choices are made at compile time, so a member of an
 * unsupported kind stops the build. The results hold string views of the types' static constants
 * rather than copies of the text.
 */
#include "models/registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "models/orvex_lumatrix_interfaces_duplex_enumeration.h"
#include "models/orvex_lumatrix_interfaces_ethernet_if_properties_group.h"
#include "models/orvex_lumatrix_interfaces_ethernet_if_properties_group_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrix_interfaces.h"
#include "models/orvex_lumatrix_interfaces_lumatrix_interfaces_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logical_interface.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logical_interface_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_id.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_id_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_properties.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_properties_ipv4.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_properties_ipv4_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_properties_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_state.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_state_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physical_interface.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physical_interface_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_id.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_id_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_properties.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_properties_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_state.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_state_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4_static_route.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4_static_route_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4staticroute_next_hop.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4staticroute_next_hop_all_of1.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4staticroute_next_hop_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_wrapper.h"
#include "models/orvex_lumatrix_interfaces_management_if_properties_group.h"
#include "models/orvex_lumatrix_interfaces_management_if_properties_group_wrapper.h"
#include "models/orvex_lumatrix_interfaces_mode_enumeration.h"
#include "models/orvex_lumatrix_interfaces_route_next_hop_group.h"
#include "models/orvex_lumatrix_interfaces_speed_enumeration.h"
#include "models/orvex_lumatrix_interfaces_type_enumeration.h"
#include "models/orvex_lumatrix_typedefs_enabled_disabled_enum.h"
#include "models/orvex_lumatrix_typedefs_up_down_enum.h"

namespace tandor::models {

namespace {

// Carries types purely as template arguments. It has no members, so passing one to DescribeAll
// costs nothing and creates no model object.
template <class... T>
struct TypeList {};

// Document order.
using AllTypes = TypeList<
    OrvexLumatrixInterfacesDuplexEnumeration, OrvexLumatrixInterfacesEthernetIfPropertiesGroup,
    OrvexLumatrixInterfacesEthernetIfPropertiesGroupWrapper,
    OrvexLumatrixInterfacesLumatrixInterfaces, OrvexLumatrixInterfacesLumatrixInterfacesWrapper,
    OrvexLumatrixInterfacesManagementIfPropertiesGroup,
    OrvexLumatrixInterfacesManagementIfPropertiesGroupWrapper,
    OrvexLumatrixInterfacesModeEnumeration, OrvexLumatrixInterfacesRouteNextHopGroup,
    OrvexLumatrixInterfacesSpeedEnumeration, OrvexLumatrixInterfacesTypeEnumeration,
    OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterface,
    OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterfaceWrapper,
    OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterface,
    OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterfaceWrapper,
    OrvexLumatrixInterfacesLumatrixinterfacesRoutes,
    OrvexLumatrixInterfacesLumatrixinterfacesRoutesWrapper,
    OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceID,
    OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceIDWrapper,
    OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceProperties,
    OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesWrapper,
    OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceState,
    OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceStateWrapper,
    OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesIPV4,
    OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfacePropertiesIPV4Wrapper,
    OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceID,
    OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceIDWrapper,
    OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceProperties,
    OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfacePropertiesWrapper,
    OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceState,
    OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceStateWrapper,
    OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRoute,
    OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRouteWrapper,
    OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHop,
    OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopWrapper,
    OrvexLumatrixTypedefsEnabledDisabledEnum, OrvexLumatrixTypedefsUpDownEnum,
    OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1>;

// Maps a member's C++ type M to a field kind. Scalars leave the type name empty, while
// enumerations, sub-records and lists name the definition they refer to. For example, the member
// Metric is an int64_t, so key "metric" gives kInteger with no type name, and an optional
// sub-record gives kRecord with the definition name of the record inside the optional.
template <class M>
FieldInfo Describe(std::string_view key, bool omit) {
  // These comparisons are exact: M must arrive without reference or const, or a plain text member
  // would miss this branch.
  if constexpr (std::is_same_v<M, std::string>) {
    return {key, FieldKind::kText, {}, omit};
  } else if constexpr (std::is_same_v<M, int64_t>) {
    return {key, FieldKind::kInteger, {}, omit};
  } else if constexpr (std::is_same_v<M, std::optional<bool>>) {
    return {key, FieldKind::kBoolean, {}, omit};
  } else if constexpr (EnumerationType<M>) {
    return {key, FieldKind::kEnumeration, M::kDefinition, omit};
  } else if constexpr (SubRecordType<M>) {
    // The traits unwrap the member to the record type, since kDefinition belongs to the record and
    // not to what holds it.
    return {key, FieldKind::kRecord, SubRecordTraits<M>::Type::kDefinition, omit};
  } else {
    // Whatever matched no earlier branch must be a list. The condition depends on M, so it is
    // checked only for member types that reach this branch; a new kind of member needs a branch
    // above and a FieldKind value.
    static_assert(ListType<M>, "every member is of one of the six field kinds");
    return {key, FieldKind::kList, ListTraits<M>::Entry::kDefinition, omit};
  }
}

// Describes one whole type without creating an instance of it. Enumerations fill values, composed
// types fill parts, and records and wrappers fill fields; the vectors that do not apply stay
// empty.
template <class T>
TypeInfo Describe() {
  // Starts as kRecord, so a plain record needs no branch of its own; the other three forms
  // overwrite it below.
  TypeInfo info{T::kDefinition, T::kTypeName, TypeForm::kRecord, {}, {}, {}};
  if constexpr (EnumerationType<T>) {
    info.form = TypeForm::kEnumeration;
    // Copies the views, not the characters: they still refer to the type's static table.
    info.values.assign(T::Values().begin(), T::Values().end());
  } else if constexpr (ComposedType<T>) {
    info.form = TypeForm::kComposed;
    // Parts yields a tuple of pointers to members. The pointers serve only inside decltype, to
    // find each part's type; declval is never evaluated there, so no T is needed. The fold pushes
    // the definition names in tuple order.
    std::apply(
        [&](auto... parts) {
          (info.parts.push_back(
               std::remove_reference_t<decltype(std::declval<T&>().*parts)>::kDefinition),
           ...);
        },
        T::Parts());
  } else {
    // Wrappers differ from records in the form alone; their fields are gathered by the same code
    // below.
    if constexpr (WrapperType<T>) info.form = TypeForm::kWrapper;
    // Visits the field table in declaration order, so info.fields keeps that order. Selecting a
    // member through a pointer gives an lvalue reference, such as std::string&, and remove_cvref_t
    // reduces it to std::string, as the exact comparisons in the other Describe need.
    std::apply(
        [&](const auto&... fields) {
          (info.fields.push_back(
               Describe<std::remove_cvref_t<decltype(std::declval<T&>().*fields.member)>>(
                   fields.key, fields.omit)),
           ...);
        },
        T::Fields());
  }
  return info;
}

template <class... T>
std::vector<TypeInfo> DescribeAll(TypeList<T...>) {
  // Braced initialisers are evaluated from left to right, so entry 0 describes the first type of
  // AllTypes and the order of the list becomes the order of the result.
  return {Describe<T>()...};
}

}  // namespace

const std::vector<TypeInfo>& Types() {
  // Built once, on the first call; the language makes this initialisation thread-safe. Later calls
  // return the same vector, so references and the views in its entries can be kept until static
  // objects are destroyed at exit.
  static const std::vector<TypeInfo> types = DescribeAll(AllTypes{});
  return types;
}

}  // namespace tandor::models
