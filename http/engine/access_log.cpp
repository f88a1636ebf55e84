/*
 * Builds the access line for one answered request in a single string and hands it to the log in
 * one call. LogAccess tests the flag and calls Write, which measures the body still held by the
 * response, so it must run before ReleaseBody empties it. The socket path and the flag are
 * process-wide: the path is stored first, the flag after it.
 */
#include "http/engine/access_log.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "http/engine/response_head.h"
#include "log/log.h"
#include "text/escape.h"

namespace tandor::http {

namespace access_log_internal {

std::atomic<bool> enabled{false};

namespace {

// Written once, before serving starts and before `enabled` is set.
std::string& UnixSocketPath() {
  static std::string path;
  return path;
}

std::string_view ProtocolName(int version) {
  switch (version) {
    case 10:
      return "HTTP/1.0";
    case 20:
      return "HTTP/2.0";
    default:
      return "HTTP/1.1";
  }
}

}  // namespace

void Write(const Request& r, const ResponseWriter& w) {
  auto elapsed = std::chrono::steady_clock::now() - r.received_at;
  std::string line = "access: ";
  // A Unix client's socket has no name: "@" (net_text.h).
  text::AppendEscaped(line, r.remote_address == "@" ? UnixSocketPath() : r.remote_address);
  if (r.client_subject.empty()) {
    line += " - \"";
  } else {
    line += " \"";
    text::AppendEscaped(line, r.client_subject);
    line += "\" \"";
  }
  text::AppendEscaped(line, r.method);
  line += ' ';
  text::AppendEscaped(line, r.target);
  line += ' ';
  line += ProtocolName(r.version);
  int status = w.Status();
  // A HEAD request whose handler wrote 512 bytes is logged with 0.
  bool sends_body = StatusHasContent(status) && r.method != "HEAD";
  char tail[64];
  std::snprintf(tail, sizeof tail, "\" %d %zu %.3fms", status,
                sends_body ? w.BodyBytes().size() : size_t{0},
                std::chrono::duration<double, std::milli>(elapsed).count());
  line += tail;
  log::Line(line);
}

}  // namespace access_log_internal

void EnableAccessLog(std::string unix_socket_path) {
  access_log_internal::UnixSocketPath() = std::move(unix_socket_path);
  // Release pairs with the acquire load in LogAccess: a thread that sees true also sees the path.
  access_log_internal::enabled.store(true, std::memory_order_release);
}

}  // namespace tandor::http
