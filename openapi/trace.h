#pragma once

namespace tandor::openapi {

// Set once at start from SWAGGER_DEBUG, else DEBUG (any value but "", "false" and "0").
extern const bool kTraceEnabled;

// Writes one trace line to standard error (callers test kTraceEnabled first).
[[gnu::format(printf, 1, 2)]] void Trace(const char* format, ...);

}  // namespace tandor::openapi
