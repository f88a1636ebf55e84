#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/deadline.h"
#include "http/handler.h"
#include "http/listener.h"

namespace tandor::http {

class IoRuntime;
class TlsConfig;
struct ServerCore;

struct ServerSettings {
  HandlerPtr handler;
  // Bytes of request line and header fields read for one request (plus 4096 for buffering);
  // 0 or below means 1,048,576.
  int64_t max_header_bytes = 0;
  // Each 0 means no limit. The idle timeout falls back to the read timeout when 0.
  std::chrono::nanoseconds read_timeout{0};
  std::chrono::nanoseconds write_timeout{0};
  std::chrono::nanoseconds idle_timeout{0};
  bool keep_alive = true;
  // When set, connections speak TLS, and HTTP/2 when ALPN selects "h2".
  std::shared_ptr<const TlsConfig> tls;
};

// The result of Serve that means the graceful shutdown has begun.
inline constexpr char kServerClosed[] = "http: Server closed";
// The result of a Shutdown whose deadline passed with connections left.
inline constexpr char kDeadlineExceeded[] = "context deadline exceeded";

// A failure text; empty means success.
struct Status {
  std::string error;
  bool ok() const { return error.empty(); }
  bool ServerClosed() const { return error == kServerClosed; }
};

// One HTTP server instance: serves connections from its listeners until its graceful shutdown.
// Its accept retries run on `runtime`, which must outlive it.
class Server {
 public:
  Server(IoRuntime& runtime, ServerSettings settings);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Blocks the calling thread while connections from `listener` are served. Returns kServerClosed
  // once Shutdown has begun, or the error of a permanent accept failure; the listener is closed
  // either way. Temporary accept failures are logged and retried after a pause that doubles from
  // 5ms up to 1s.
  Status Serve(ListenerPtr listener);

  // Closes the listeners, lets every connection finish its current response and then close
  // (idle ones close at once), and waits until none is left or `deadline` passes
  // (kDeadlineExceeded; connections still busy are left running); kNoDeadline waits for as long
  // as it takes. Safe from any thread.
  Status Shutdown(Deadline deadline);

 private:
  IoRuntime& runtime_;
  std::shared_ptr<ServerCore> core_;
};

}  // namespace tandor::http
