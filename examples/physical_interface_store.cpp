#include "examples/physical_interface_store.h"

#include <chrono>
#include <memory>
#include <utility>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physical_interface_wrapper.h"
#include "restapi/operations/replies.h"

namespace tandor::examples {
namespace {

namespace oli = orvex_lumatrix_interfaces;
using Wrapper = models::OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterfaceWrapper;

// Like every handler derived from the operation's Handler it may wait, here on the store's lock:
// the server's blocking pool runs it, so a wait never holds up an event loop for long.
class PutHandler final : public oli::PutDataLumatrixInterfacesPhysicalInterfaceNameHandler {
 public:
  explicit PutHandler(std::shared_ptr<PhysicalInterfaceStore> store) : store_(std::move(store)) {}

  std::unique_ptr<openapi::Reply> Handle(
      oli::PutDataLumatrixInterfacesPhysicalInterfaceNameParams params) const override {
    // Binding has decoded and validated the body; its field is named after the body record.
    auto& body = params.OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterfaceBodyParam;
    if (!body || !body->PhysicalInterface) {
      return operations::NewErrorReply(400, "the body holds no physical-interface");
    }
    if (body->PhysicalInterface->Name != params.Name) {
      return operations::NewErrorReply(400, "the body names another interface than the path");
    }
    switch (store_->Put(std::move(*body->PhysicalInterface), *params.HTTPRequest)) {
      case PhysicalInterfaceStore::Stored::kCreated:
        return operations::NewStatusReply(201);
      case PhysicalInterfaceStore::Stored::kReplaced:
        return operations::NewStatusReply(204);
      case PhysicalInterfaceStore::Stored::kCancelled:
        break;
    }
    // No one reads this: the stream was reset or the client left while the store was busy.
    return operations::NewErrorReply(503, "the store was busy and the request was cancelled");
  }

 private:
  std::shared_ptr<PhysicalInterfaceStore> store_;
};

class GetHandler final : public oli::GetDataLumatrixInterfacesPhysicalInterfaceNameHandler {
 public:
  explicit GetHandler(std::shared_ptr<const PhysicalInterfaceStore> store)
      : store_(std::move(store)) {}

  std::unique_ptr<openapi::Reply> Handle(
      oli::GetDataLumatrixInterfacesPhysicalInterfaceNameParams params) const override {
    std::optional<PhysicalInterfaceStore::Interface> interface = store_->Get(params.Name);
    if (!interface) return operations::NewErrorReply(404, "no interface " + params.Name);
    Wrapper payload;
    // This is the handler's own copy, so moving from it leaves the stored interface intact.
    payload.PhysicalInterface = std::move(*interface);
    return operations::NewRecordReply(200, std::move(payload));
  }

 private:
  std::shared_ptr<const PhysicalInterfaceStore> store_;
};

}  // namespace

PhysicalInterfaceStore::Stored PhysicalInterfaceStore::Put(Interface interface,
                                                           const http::Request& request) {
  // A handler that waits looks at its request's cancellation now and then, and gives up once no
  // one wants the answer.
  std::unique_lock lock(mutex_, std::defer_lock);
  while (!lock.try_lock_for(std::chrono::milliseconds(10))) {
    if (request.Cancelled()) return Stored::kCancelled;
  }
  auto [it, created] = interfaces_.try_emplace(interface.Name);
  it->second = std::move(interface);
  return created ? Stored::kCreated : Stored::kReplaced;
}

std::optional<PhysicalInterfaceStore::Interface> PhysicalInterfaceStore::Get(
    const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = interfaces_.find(name);
  if (it == interfaces_.end()) return std::nullopt;
  // The copy is made while the lock is still held. A reference would let the caller read the entry
  // while another thread's Put overwrites it.
  return it->second;
}

std::shared_ptr<const oli::PutDataLumatrixInterfacesPhysicalInterfaceNameHandler>
NewPutPhysicalInterfaceHandler(std::shared_ptr<PhysicalInterfaceStore> store) {
  return std::make_shared<PutHandler>(std::move(store));
}

std::shared_ptr<const oli::GetDataLumatrixInterfacesPhysicalInterfaceNameHandler>
NewGetStoredPhysicalInterfaceHandler(std::shared_ptr<const PhysicalInterfaceStore> store) {
  return std::make_shared<GetHandler>(std::move(store));
}

}  // namespace tandor::examples
