#pragma once

#include <memory>
#include <utility>

#include "http/engine/settings.h"

namespace tandor::http {

class BlockingPool;
class TlsConfig;

// What one server instance runs with: the engines' settings, and what only the runtime follows.
struct InstanceConfig {
  InstanceConfig() = default;
  // A plain instance: no TLS, deferred work runs inside the handler's call.
  InstanceConfig(ServerSettings engine_settings)  // NOLINT: an instance is its settings and more
      : engine(std::move(engine_settings)) {}

  ServerSettings engine;
  // When set, connections speak TLS, and HTTP/2 when ALPN selects "h2"; ServerInstance keeps the
  // configuration new connections are built from (ReplaceTls).
  std::shared_ptr<const TlsConfig> tls;
  // Runs the work that handlers defer (ResponseWriter::Defer), where a wait cannot hold up the
  // event loops; it must outlive the server. Without one, deferred work runs on the loop, inside
  // the handler's call.
  BlockingPool* pool = nullptr;
};

}  // namespace tandor::http
