#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/api/result.h"

namespace tandor::http {

class IoRuntime;

// One accepted stream and what the server needs to know about it; defined inside the HTTP layer.
struct AcceptedConnection;

// The connection, or why there is none: ErrorCode::kListenerClosed once the listener is closed,
// else the system error, for example "accept tcp 127.0.0.1:8080: accept4: too many open files".
using AcceptOutcome = Result<std::shared_ptr<AcceptedConnection>>;

// The failure of every accept on a closed listener.
inline Error ListenerClosed() {
  return {ErrorCode::kListenerClosed, "use of closed network connection"};
}

// The accepting side of a stream listener.
class Listener {
 public:
  virtual ~Listener() = default;
  // The bound address as text: "127.0.0.1:43121", "[::1]:8080", or the socket path.
  virtual std::string Address() const = 0;
  // Stops accepting and fails every waiting accept with ListenerClosed(); removes a Unix socket
  // file. Safe to call from any thread, more than once.
  virtual void Close() = 0;

  using AcceptHandler = std::function<void(AcceptOutcome)>;
  // Accepts one connection and calls `done` on a thread of the event loop. Used by the server; one
  // accept at a time per caller.
  virtual void AsyncAccept(AcceptHandler done) = 0;
};

using ListenerPtr = std::shared_ptr<Listener>;

// A listener, or the system's text of why it could not be opened, for example
// "listen tcp 127.0.0.1:8080: bind: address already in use".
using ListenResult = Result<ListenerPtr>;

// A Unix-domain stream listener on `path`, created with the process's default permissions. An
// existing file at `path` fails with "address already in use"; it is never removed here.
ListenResult ListenUnix(IoRuntime& runtime, const std::string& path);

// A TCP listener on "host:port" or "[v6]:port". A host name is resolved (IPv4 preferred); an empty
// host binds every interface, dual-stack where IPv6 exists; port 0 lets the system choose.
// Accepted connections get TCP_NODELAY and keep-alive probes every 15 seconds.
ListenResult ListenTcp(IoRuntime& runtime, const std::string& address);

// Wraps `inner` so that at most `slots` accepted connections are open at once (slots > 0).
ListenerPtr LimitListener(IoRuntime& runtime, ListenerPtr inner, int64_t slots);

}  // namespace tandor::http
