/*
 * Decides once per process whether tracing is on, and formats printf-style trace lines for the
 * log.
 */
#include "openapi/trace.h"

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log/log.h"

namespace tandor::openapi {

namespace {

// The match is exact, so "False" or "no" counts as on. SWAGGER_DEBUG=0 does not veto DEBUG=1.
bool SwitchOn(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  std::string_view v(value);
  return !v.empty() && v != "false" && v != "0";
}

}  // namespace

bool TraceEnabled() {
  static const bool enabled = SwitchOn("SWAGGER_DEBUG") || SwitchOn("DEBUG");
  return enabled;
}

void Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = log::Format(format, args);
  va_end(args);
  log::Line(line);
}

}  // namespace tandor::openapi
