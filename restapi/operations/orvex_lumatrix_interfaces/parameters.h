#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/api/handler.h"
#include "models/orvex_lumatrix_interfaces_ethernet_if_properties_group_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrix_interfaces_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logical_interface_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_id_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_properties_ipv4_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_properties_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_state_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physical_interface_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_id_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_properties_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_state_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4_static_route_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4staticroute_next_hop_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_wrapper.h"
#include "models/orvex_lumatrix_interfaces_management_if_properties_group_wrapper.h"
#include "openapi/error.h"
#include "openapi/matched_route.h"
#include "openapi/routing_context.h"

// The parameter records of the 60 operations, one per catalogue row. Each record names only the
// fields of its family; BindRequest is one generic binder over whichever fields a record has.
namespace tandor::orvex_lumatrix_interfaces {

// Parses text as a signed 64-bit decimal integer: an optional sign, then digits only. On failure
// index is left as it is and the 601 failure of the "index" path parameter is returned.
openapi::ErrorPtr BindIndexValue(std::string_view text, int64_t& index);

}  // namespace tandor::orvex_lumatrix_interfaces

// Field groups of the parameter families; kept in the order body, Destination, Index, Name.
#define TANDOR_OLI_BODY(WRAPPER, BODY_FIELD, PARSE_NAME)     \
  std::optional<models::WRAPPER> BODY_FIELD;                 \
  static constexpr std::string_view kParseName = PARSE_NAME; \
  static constexpr auto BodyField() { return &Self::BODY_FIELD; }
#define TANDOR_OLI_DESTINATION std::string Destination;
#define TANDOR_OLI_INDEX \
  int64_t Index = 0;     \
  openapi::ErrorPtr bindIndex(std::string_view value) { return BindIndexValue(value, Index); }
#define TANDOR_OLI_NAME std::string Name;

#define TANDOR_OLI_FIELDS_A(W, F, P)
#define TANDOR_OLI_FIELDS_B(W, F, P) TANDOR_OLI_INDEX
#define TANDOR_OLI_FIELDS_C(W, F, P) TANDOR_OLI_NAME
#define TANDOR_OLI_FIELDS_D(W, F, P) TANDOR_OLI_DESTINATION
#define TANDOR_OLI_FIELDS_E(W, F, P) TANDOR_OLI_DESTINATION TANDOR_OLI_INDEX
#define TANDOR_OLI_FIELDS_F(W, F, P) TANDOR_OLI_BODY(W, F, P)
#define TANDOR_OLI_FIELDS_G(W, F, P) TANDOR_OLI_BODY(W, F, P) TANDOR_OLI_INDEX
#define TANDOR_OLI_FIELDS_H(W, F, P) TANDOR_OLI_BODY(W, F, P) TANDOR_OLI_NAME
#define TANDOR_OLI_FIELDS_I(W, F, P) TANDOR_OLI_BODY(W, F, P) TANDOR_OLI_DESTINATION
#define TANDOR_OLI_FIELDS_J(W, F, P) \
  TANDOR_OLI_BODY(W, F, P) TANDOR_OLI_DESTINATION TANDOR_OLI_INDEX

namespace tandor::orvex_lumatrix_interfaces {

#define OPERATION(ID, METHOD, TEMPLATE, PATH, FAMILY, WRAPPER, PARSE_NAME, BODY_FIELD) \
  struct ID##Params final : openapi::RequestBinder {                                   \
    using Self = ID##Params;                                                           \
    static constexpr std::string_view kOperationID = #ID;                              \
    openapi::ErrorPtr BindRequest(const http::Request& request,                        \
                                  const openapi::MatchedRoute& route) override;        \
    const http::Request* HTTPRequest = nullptr;                                        \
    TANDOR_OLI_FIELDS_##FAMILY(WRAPPER, BODY_FIELD, PARSE_NAME)                        \
  };
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.def"
#undef OPERATION

}  // namespace tandor::orvex_lumatrix_interfaces
