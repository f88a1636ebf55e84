/*
 * Answers a bound read of a logical interface with a newly made 200 reply; the parameters do not
 * influence the result.
 */
#include "cmd/tandor-server/get_interface_handler.h"

#include "restapi/operations/orvex_lumatrix_interfaces/responses.h"

namespace tandor::cmd {

std::unique_ptr<openapi::Reply> getInterfaceHandler::Handle(
    orvex_lumatrix_interfaces::GetDataLumatrixInterfacesLogicalInterfaceIndexParams /*params*/)
    const {
  return orvex_lumatrix_interfaces::NewGetDataLumatrixInterfacesLogicalInterfaceIndexOK();
}

}  // namespace tandor::cmd
