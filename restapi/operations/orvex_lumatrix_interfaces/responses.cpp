/*
 * Holds the payload of a 200 reply and writes it out: either setter moves a record in, and
 * WriteResponse sends the status, then has the producer encode the record into the response body.
 */
#include "restapi/operations/orvex_lumatrix_interfaces/responses.h"

#include <stdexcept>
#include <utility>

#include "models/record.h"

namespace tandor::orvex_lumatrix_interfaces {

GetDataLumatrixInterfacesLogicalInterfaceIndexOK&
GetDataLumatrixInterfacesLogicalInterfaceIndexOK::WithPayload(PayloadType payload) {
  Payload = std::move(payload);
  return *this;
}

void GetDataLumatrixInterfacesLogicalInterfaceIndexOK::SetPayload(PayloadType payload) {
  Payload = std::move(payload);
}

void GetDataLumatrixInterfacesLogicalInterfaceIndexOK::WriteResponse(
    http::ResponseWriter& w, const openapi::BodyWriter* producer) const {
  w.WriteHeader(200);
  if (!Payload) return;
  // A writer is needed just for a payload; a reply without one has returned above, so a null
  // producer does it no harm.
  if (producer == nullptr) throw std::runtime_error("no body writer for the 200 reply");
  if (openapi::ErrorPtr error = producer->Produce(w.Body(), models::RecordSource(*Payload))) {
    throw std::runtime_error(error->Text());
  }
}

std::unique_ptr<GetDataLumatrixInterfacesLogicalInterfaceIndexOK>
NewGetDataLumatrixInterfacesLogicalInterfaceIndexOK() {
  return std::make_unique<GetDataLumatrixInterfacesLogicalInterfaceIndexOK>();
}

}  // namespace tandor::orvex_lumatrix_interfaces
