#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/api/deadline.h"
#include "http/api/handler.h"
#include "http/api/result.h"
#include "http/engine/body_limit.h"
#include "http/runtime/listener.h"

namespace tandor::http {

class BlockingPool;
class IoRuntime;
class TlsConfig;
struct ServerCore;

struct ServerSettings {
  HandlerPtr handler;
  // Bytes of request line and header fields read for one request (plus 4096 for buffering,
  // saturating; HeaderBytesAllowed), also bounding a chunked body's trailer section and an
  // HTTP/2 header list; 0 or below means 1,048,576.
  int64_t max_header_bytes = 0;
  // The largest request body read for a handler; a larger one is answered 413 (HTTP/1: the
  // connection closes after it; HTTP/2: the stream ends). Above 0.
  int64_t max_body_bytes = kDefaultMaxBodyBytes;
  // The deadline table; each 0 means no limit. The protocol session names the deadline that
  // applies now, the connection arms it.
  //
  //          HTTP/1                                   HTTP/2
  //   read   from the first byte of a request (the    from a stream's HEADERS to its END_STREAM;
  //          connection's start for the first one,    the stream is reset
  //          the moment a pipelined one is taken up)
  //          to its end; the connection closes
  //   write  from the end of the request head until   each response, from its HEADERS and again
  //          the response is written (TLS: also the   after each DATA that goes out; the stream
  //          handshake); the connection closes        is reset. A socket write that does not
  //                                                   finish closes the connection.
  //   idle   between requests; the connection         while no stream is open; the graceful
  //          closes                                   close begins
  //
  // The idle timeout falls back to the read timeout when 0.
  std::chrono::nanoseconds read_timeout{0};
  std::chrono::nanoseconds write_timeout{0};
  std::chrono::nanoseconds idle_timeout{0};
  bool keep_alive = true;
  // When set, connections speak TLS, and HTTP/2 when ALPN selects "h2". Server::ReplaceTls
  // swaps it while serving.
  std::shared_ptr<const TlsConfig> tls;
  // Runs the work that handlers defer (ResponseWriter::Defer), off the event loops; it must
  // outlive the server. Without one, deferred work runs on the loop, inside the handler's call.
  BlockingPool* pool = nullptr;
};

// The idle timeout in force: the read timeout when none is set.
inline std::chrono::nanoseconds IdleTimeout(const ServerSettings& s) {
  return s.idle_timeout.count() > 0 ? s.idle_timeout : s.read_timeout;
}

// One HTTP server instance: serves connections from its listeners until its graceful shutdown.
// Its accept retries run on `runtime`, which must outlive it.
class Server {
 public:
  Server(IoRuntime& runtime, ServerSettings settings);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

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
  std::shared_ptr<ServerCore> core_;
};

}  // namespace tandor::http
