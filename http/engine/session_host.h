#pragma once

#include <atomic>
#include <memory>

#include "http/api/cancellation.h"
#include "http/api/handler.h"

namespace tandor::http {

// What a connection tells its protocol session beyond the settings, the same for both
// protocols: whether work that handlers defer is handed over to it (TakeDeferred) or runs at
// once, whether the server is draining (a response served then closes an HTTP/1 connection),
// and the cancellation the connection's requests descend from (the server's).
struct SessionHost {
  Deferral deferral = Deferral::kRunAtOnce;
  const std::atomic<bool>* draining = nullptr;
  std::shared_ptr<const Cancellation> cancellation;
};

}  // namespace tandor::http
