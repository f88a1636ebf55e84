#pragma once

#include <memory>
#include <optional>

#include "http/api/handler.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logical_interface_wrapper.h"
#include "openapi/body.h"
#include "openapi/reply.h"

namespace tandor::orvex_lumatrix_interfaces {

// The 200 reply of reading one logical interface.
class GetDataLumatrixInterfacesLogicalInterfaceIndexOK final : public openapi::Reply {
 public:
  using PayloadType = models::OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterfaceWrapper;

  // Sets the payload and returns this same reply.
  GetDataLumatrixInterfacesLogicalInterfaceIndexOK& WithPayload(PayloadType payload);
  void SetPayload(PayloadType payload);

  // Status 200 and, with a payload, its JSON form. A writer failure is thrown: the status is
  // already out, so the server abandons the exchange.
  void WriteResponse(http::ResponseWriter& w, const openapi::BodyWriter* producer) const override;

  std::optional<PayloadType> Payload;
};

std::unique_ptr<GetDataLumatrixInterfacesLogicalInterfaceIndexOK>
NewGetDataLumatrixInterfacesLogicalInterfaceIndexOK();

}  // namespace tandor::orvex_lumatrix_interfaces
