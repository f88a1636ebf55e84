#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/api/result.h"

namespace tandor::http {

struct HostPort {
  std::string host;  // without brackets; empty means every interface
  uint16_t port = 0;
};

// "host:port", or "[host]:port" when the host contains a colon (an IPv6 literal).
std::string JoinHostPort(std::string_view host, std::string_view port);
std::string JoinHostPort(std::string_view host, int64_t port);

// The inverse of JoinHostPort: the port is the part after the last colon, read as a decimal
// number from 0 to 65535 (empty means 0). Failures are ErrorCode::kBadAddress with texts such as
// "address 127.0.0.1: missing port in address" or "address 70000: invalid port".
Result<HostPort> SplitHostPort(std::string_view address);

}  // namespace tandor::http
