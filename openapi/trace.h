#pragma once

namespace tandor::openapi {

// Whether trace lines about route building, route lookup and negotiation are written: true when
// SWAGGER_DEBUG, or else DEBUG, is set to anything but "", "false" and "0". The environment is
// read on the first call, which the routing context makes when it is created, and kept for the
// life of the process.
bool TraceEnabled();

// Writes one trace line to standard error (callers test TraceEnabled() first).
[[gnu::format(printf, 1, 2)]] void Trace(const char* format, ...);

}  // namespace tandor::openapi
