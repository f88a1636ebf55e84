#pragma once

#include <cstdint>
#include <limits>

namespace tandor::http {

// The bytes a request's head (HTTP/2: its header list) may take for a request-header limit:
// the limit (0 or below: 1,048,576) plus 4096 for buffering, saturating instead of wrapping.
inline uint64_t HeaderBytesAllowed(int64_t max_header_bytes) {
  constexpr uint64_t kDefault = 1 << 20;
  constexpr uint64_t kSlack = 4096;
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  uint64_t limit = max_header_bytes > 0 ? static_cast<uint64_t>(max_header_bytes) : kDefault;
  return limit > kMax - kSlack ? kMax : limit + kSlack;
}

}  // namespace tandor::http
