#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

  // Runs once serving from a listener has ended, on the listeners' loop, with why it ended.
  using ServeEnded = std::function<void(Error)>;

  // Serves connections from `listener` and returns at once. Serving ends with an error, passed to
  // `ended`: ErrorCode::kServerClosed once the shutdown has begun, or that of a permanent accept
  // failure; the listener is closed either way. Temporary accept failures are logged and retried
  // after a pause that doubles from 5ms up to 1s.
  void Serve(ListenerPtr listener, ServeEnded ended);

  // Begins the graceful shutdown, the first time only: closes the listeners, which ends every
  // Serve, and lets every connection finish its current response and then close (idle ones close
  // at once). Returns at once. Safe from any thread.
  void BeginShutdown();

  // BeginShutdown, then waits until no connection is left or `deadline` passes
  // (ErrorCode::kDeadlineExceeded; connections still busy are left running); kNoDeadline waits
  // for as long as it takes. Instances whose shutdown has begun drain at once, so one thread can
  // wait for them in turn with a shared deadline. Safe from any thread.
  Result<void> Shutdown(Deadline deadline);

  // Connections accepted from now on are built from `tls`; running ones keep the configuration
  // they were accepted with. A server without TLS stays without. Safe from any thread.
  void ReplaceTls(std::shared_ptr<const TlsConfig> tls);

 private:
  IoRuntime& runtime_;
  std::shared_ptr<InstanceState> instance_;
};

}  // namespace tandor::http
