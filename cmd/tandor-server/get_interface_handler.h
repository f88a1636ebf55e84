#pragma once

#include <memory>

#include "openapi/reply.h"
#include "restapi/operations/orvex_lumatrix_interfaces/operations.h"

namespace tandor::cmd {

// The entry point's handler for reading a logical interface: 200 without a body for every index
// that binds. Holds no state, so serving threads share it freely; it never waits, so it runs on
// the event loop.
class getInterfaceHandler final : public orvex_lumatrix_interfaces::
                                      GetDataLumatrixInterfacesLogicalInterfaceIndexInlineHandler {
 public:
  std::unique_ptr<openapi::Reply> Handle(
      orvex_lumatrix_interfaces::GetDataLumatrixInterfacesLogicalInterfaceIndexParams params)
      const override;
};

}  // namespace tandor::cmd
