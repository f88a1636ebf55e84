/*
 * Resolves settings left at zero or below to the values in force.
 */
#include "http/engine/settings.h"

#include <limits>

namespace tandor::http {

uint64_t ServerSettings::HeaderAllowance() const {
  constexpr uint64_t kDefault = 1 << 20;
  constexpr uint64_t kSlack = 4096;
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  uint64_t limit = max_header_bytes > 0 ? static_cast<uint64_t>(max_header_bytes) : kDefault;
  // Compared before adding, so the sum cannot wrap; the default gives 1,048,576 + 4096 =
  // 1,052,672.
  return limit > kMax - kSlack ? kMax : limit + kSlack;
}

std::chrono::nanoseconds ServerSettings::IdleTimeout() const {
  return idle_timeout.count() > 0 ? idle_timeout : read_timeout;
}

}  // namespace tandor::http
