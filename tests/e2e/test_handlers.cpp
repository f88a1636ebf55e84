/*
 * Fills the API's PUT slot with a handler that turns the path index into a delay before an empty
 * success reply. The delay runs through the request's cancellation when there is one, and the log
 * lines let a test see that a handler started and how soon it was cut short.
 */
#include "tests/e2e/test_handlers.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "log/log.h"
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
            // Waits as a handler on a slow store would: giving up once no one wants the answer.
            const http::Request& request = *params.HTTPRequest;
            // -1 and -2 are dealt with above, so an ordinary index such as 1500 gives a 1500 ms
            // wait, and 0 gives none.
            auto wait = std::chrono::milliseconds(params.Index);
            // A wait long enough for a test to act on it says when it begins.
            if (wait >= std::chrono::seconds(1)) {
              log::Printf("test handler: %s started", request.target.c_str());
            }
            if (request.cancellation == nullptr) {
              std::this_thread::sleep_for(wait);
            } else if (auto start = std::chrono::steady_clock::now();
                       request.cancellation->WaitFor(wait)) {
              // Reached only when WaitFor reports a cancellation; a wait that runs its full length
              // goes to the reply without this log line.
              auto waited = std::chrono::steady_clock::now() - start;
              log::Printf(
                  "test handler: %s cancelled after %lld ms", request.target.c_str(),
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
            }
            return oli::NewGetDataLumatrixInterfacesLogicalInterfaceIndexOK();
          });
}

}  // namespace tandor::e2e
