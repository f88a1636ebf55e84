#include "examples/physical_interface_handler.h"

#include <memory>
#include <utility>

#include "log/log.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physical_interface_wrapper.h"
#include "models/record.h"
#include "openapi/reply.h"

namespace tandor::examples {
namespace {

namespace oli = orvex_lumatrix_interfaces;
using Wrapper = models::OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterfaceWrapper;

// Status 200 and one physical interface as the body. The routing context has already set
// "Content-Type" to the negotiated media type and passes that type's writer (never null: when no
// writer fits, it answers 500 itself), so the reply only encodes its record. A reply is written
// on the connection's event loop, even a may-wait handler's: it must not wait there.
class PhysicalInterfaceOK final : public openapi::Reply {
 public:
  explicit PhysicalInterfaceOK(Wrapper payload) : payload_(std::move(payload)) {}

  void WriteResponse(http::ResponseWriter& w, const openapi::BodyWriter* producer) const override {
    w.WriteHeader(200);
    if (openapi::ErrorPtr error = producer->Produce(w.Body(), models::RecordSource(payload_))) {
      log::Printf("failed to write the physical interface: %s", error->Text().c_str());
    }
  }

 private:
  Wrapper payload_;
};

// Serving threads call it concurrently, so it keeps no state of its own. Derived from the
// operation's Handler it may wait (a store, a lock, another process): the server's blocking pool
// runs it, so a wait never holds up an event loop for long. Only a handler that never waits
// derives from the InlineHandler instead and runs on the loop.
class PhysicalInterfaceHandler final
    : public oli::GetDataLumatrixInterfacesPhysicalInterfaceNameHandler {
 public:
  std::unique_ptr<openapi::Reply> Handle(
      oli::GetDataLumatrixInterfacesPhysicalInterfaceNameParams params) const override {
    // Binding has run: params.Name is the path parameter, percent-decoded.
    Wrapper payload;
    auto& interface = payload.PhysicalInterface.emplace();
    interface.Name = params.Name;
    auto& id = interface.ID.emplace();
    id.Name = params.Name;
    id.Description = "management port";
    id.Ifindex = 1;
    id.Type = models::OrvexLumatrixInterfacesTypeEnumeration("ethernet");
    return std::make_unique<PhysicalInterfaceOK>(std::move(payload));
  }
};

}  // namespace

std::shared_ptr<const oli::GetDataLumatrixInterfacesPhysicalInterfaceNameHandler>
NewPhysicalInterfaceHandler() {
  return std::make_shared<PhysicalInterfaceHandler>();
}

}  // namespace tandor::examples
