#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "http/api/handler.h"

namespace tandor::http {

namespace access_log_internal {
extern std::atomic<bool> enabled;
void Write(const Request& r, const ResponseWriter& w);
}  // namespace access_log_internal

// Switches the access log on for the rest of the process; called at start-up, before serving.
// Requests from a Unix client, which has no address of its own, are logged with unix_socket_path.
void EnableAccessLog(std::string unix_socket_path);

// When the access log is on, one standard log line for a request its handler has answered:
//   access: <client> "<client certificate subject>"|- "<method> <target> <protocol>" <status>
//   <response body bytes> <milliseconds since the request's first bytes>ms
// Off, it costs one load of a flag (a plain load on x86-64).
inline void LogAccess(const Request& r, const ResponseWriter& w) {
  if (access_log_internal::enabled.load(std::memory_order_acquire)) {
    access_log_internal::Write(r, w);
  }
}

}  // namespace tandor::http
