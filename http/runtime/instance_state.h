#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "http/runtime/server_instance.h"

namespace tandor::http {

// What the server asks of every live connection.
class Connection {
 public:
  virtual ~Connection() = default;
  // Finish the current response, then close; close now when idle. Callable from any thread.
  virtual void BeginShutdown() = 0;
};

// State shared by a server instance and its connections. Settings are read-only after
// construction; the connection set is touched only when a connection starts or ends.
struct InstanceState {
  explicit InstanceState(InstanceConfig config);

  // Registers a starting connection; one that starts after the shutdown began is told at once.
  void Add(const std::shared_ptr<Connection>& connection);
  // Called once the connection has closed. True when the memory freed since the last time
  // should be given back (ReleaseFreedMemory), once this one's is freed too: a large amount has
  // been (RequestMemory::TrimDue), or the instance has no connection left.
  [[nodiscard]] bool Remove(const Connection* connection);

  // The TLS configuration that new connections are built from, read once per connection and
  // replaced whole by ServerInstance::ReplaceTls.
  std::atomic<std::shared_ptr<const TlsConfig>> tls;
  const ServerSettings settings;
  BlockingPool* const pool;
  std::atomic<bool> shutting_down{false};
  // What every request whose handler may wait descends from: cancelled when the graceful
  // shutdown's deadline passes.
  const CancellationPtr cancellation = std::make_shared<Cancellation>();

  std::mutex mutex;
  std::condition_variable changed;  // the last connection ended
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections;
  size_t departures = 0;  // connections that have left; each leaves once
  // One per Serve that has not ended: its listener, and who hears of the end. Whoever takes the
  // entry out (a permanent accept failure, or the shutdown) reports the end, so it comes once.
  struct Serving {
    ListenerPtr listener;
    ServerInstance::ServeEnded ended;
  };
  std::vector<Serving> serving;
};

}  // namespace tandor::http
