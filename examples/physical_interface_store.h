#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/api/handler.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physical_interface.h"
#include "restapi/operations/orvex_lumatrix_interfaces/operations.h"

namespace tandor::examples {

// The physical interfaces that PUT stored, shared by the handlers that read and write them.
// Handlers run concurrently on serving threads, so the map has a lock of its own, held only for
// one map operation.
class PhysicalInterfaceStore {
 public:
  using Interface = models::OrvexLumatrixInterfacesLumatrixinterfacesPhysicalInterface;

  enum class Stored { kCreated, kReplaced, kCancelled };
  // Stores the interface under its name. A writer waits for the lock as long as another holds
  // it, unless `request` is cancelled meanwhile (its client left): then nothing is stored.
  Stored Put(Interface interface, const http::Request& request);
  std::optional<Interface> Get(const std::string& name) const;

 private:
  mutable std::timed_mutex mutex_;
  std::map<std::string, Interface> interfaces_;
};

// PUT /data/lumatrix-interfaces/physical-interface={name}/: 201 when it creates the interface,
// 204 when it replaces it, 400 when the body holds none or one of another name.
std::shared_ptr<
    const orvex_lumatrix_interfaces::PutDataLumatrixInterfacesPhysicalInterfaceNameHandler>
NewPutPhysicalInterfaceHandler(std::shared_ptr<PhysicalInterfaceStore> store);

// GET of the same path from the store: 200 and the interface, or 404.
std::shared_ptr<
    const orvex_lumatrix_interfaces::GetDataLumatrixInterfacesPhysicalInterfaceNameHandler>
NewGetStoredPhysicalInterfaceHandler(std::shared_ptr<const PhysicalInterfaceStore> store);

}  // namespace tandor::examples
