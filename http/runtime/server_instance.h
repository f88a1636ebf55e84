#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/api/deadline.h"
#include "http/api/result.h"
#include "http/runtime/instance_config.h"
#include "http/runtime/listener.h"

namespace tandor::http {

class IoRuntime;
struct InstanceState;

// One HTTP server instance: serves connections from its listeners until its graceful shutdown.
// Its accept retries run on `runtime`, which must outlive it.
class ServerInstance {
 public:
  ServerInstance(IoRuntime& runtime, InstanceConfig config);
  ~ServerInstance();
  ServerInstance(const ServerInstance&) = delete;
  ServerInstance& operator=(const ServerInstance&) = delete;

  // Blocks the calling thread while connections from `listener` are served, and always ends with
  // an error: ErrorCode::kServerClosed once Shutdown has begun, or that of a permanent accept
  // failure; the listener is closed either way. Temporary accept failures are logged and retried
  // after a pause that doubles from 5ms up to 1s.
  Error Serve(ListenerPtr listener);

  // Closes the listeners, lets every connection finish its current response and then close
  // (idle ones close at once), and waits until none is left or `deadline` passes
  // (ErrorCode::kDeadlineExceeded; connections still busy are left running); kNoDeadline waits
  // for as long as it takes. Safe from any thread.
  Result<void> Shutdown(Deadline deadline);

  // Connections accepted from now on are built from `tls`; running ones keep the configuration
  // they were accepted with. A server without TLS stays without. Safe from any thread.
  void ReplaceTls(std::shared_ptr<const TlsConfig> tls);

 private:
  IoRuntime& runtime_;
  std::shared_ptr<InstanceState> instance_;
};

}  // namespace tandor::http
