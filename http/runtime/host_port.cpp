/*
 * Builds an address string from a host and a port and takes one apart again, with brackets keeping
 * the colons of an IPv6 host distinct from the one before the port.
 */
#include "http/runtime/host_port.h"

#include <charconv>

namespace tandor::http {

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

std::string JoinHostPort(std::string_view host, int64_t port) {
  return JoinHostPort(host, std::to_string(port));
}

Result<HostPort> SplitHostPort(std::string_view address) {
  auto fail = [](std::string_view what, std::string_view why) {
    return Error{ErrorCode::kBadAddress, "address " + std::string(what) + ": " + std::string(why)};
  };
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail(address, "missing port in address");
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  // "[::1]:80" splits into "[::1]" and "80" and loses its brackets here; a bare "::1" splits into
  // ":" and "1" and fails on the colon left in the host.
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return fail(address, "missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return fail(address, "too many colons in address");
  }
  uint16_t number = 0;
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // An out-of-range number such as "70000" sets ec; trailing text as in "80x" leaves end short.
    if (ec != std::errc() || end != port.data() + port.size()) return fail(port, "invalid port");
  }
  return HostPort{std::string(host), number};
}

}  // namespace tandor::http
