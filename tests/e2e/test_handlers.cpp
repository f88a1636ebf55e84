/*
 * Fills one slot of the API registry with a lambda, so that a test chooses delay, hang or failure
 * through the index it requests.
 */
#include "tests/e2e/test_handlers.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "restapi/operations/orvex_lumatrix_interfaces/responses.h"

namespace tandor::e2e {

namespace oli = orvex_lumatrix_interfaces;

void InstallTestHandlers(operations::TandorAPI& api) {
  api.OrvexLumatrixInterfacesPutDataLumatrixInterfacesLogicalInterfaceIndexHandler =
      std::make_shared<oli::PutDataLumatrixInterfacesLogicalInterfaceIndexHandlerFunc>(
          [](oli::PutDataLumatrixInterfacesLogicalInterfaceIndexParams params)
              -> std::unique_ptr<openapi::Reply> {
            if (params.Index == -2) throw std::runtime_error("the store is on fire");
            while (params.Index == -1) std::this_thread::sleep_for(std::chrono::hours(1));
            // Blocks the calling thread: index 250 holds it for a quarter of a second, while 0 and
            // values below -2 do not wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(params.Index));
            return oli::NewGetDataLumatrixInterfacesLogicalInterfaceIndexOK();
          });
}

}  // namespace tandor::e2e
