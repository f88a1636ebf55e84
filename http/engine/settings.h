#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "http/api/handler.h"
#include "http/engine/body_limit.h"

namespace tandor::http {

class RequestMemory;

// What the protocol engines of one server instance serve with: both sessions are built from it
// (and their SessionHost) and derive what follows from it through its member functions. What
// only the runtime follows (TLS, the blocking pool) is in InstanceConfig.
struct ServerSettings {
  HandlerPtr handler;
  // How the engines write their own refusals; without one, as plain text.
  ErrorWriter write_error;
  // Bytes of request line and header fields read for one request (see HeaderAllowance), also
  // bounding a chunked body's trailer section and an HTTP/2 header list; 0 or below means
  // 1,048,576.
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
  // The idle timeout falls back to the read timeout when 0 (IdleTimeout).
  std::chrono::nanoseconds read_timeout{0};
  std::chrono::nanoseconds write_timeout{0};
  std::chrono::nanoseconds idle_timeout{0};
  bool keep_alive = true;
  // The request memory of the whole server, which every connection's header lists and bodies
  // are taken from; it must outlive the server. Without one, only each connection's own bounds
  // hold.
  RequestMemory* request_memory = nullptr;

  // The bytes a request's head (HTTP/2: its header list) may take: max_header_bytes (0 or
  // below: 1,048,576) plus 4096 for buffering, saturating instead of wrapping.
  uint64_t HeaderAllowance() const;
  // The idle timeout in force: the read timeout when none is set.
  std::chrono::nanoseconds IdleTimeout() const;
};

}  // namespace tandor::http
