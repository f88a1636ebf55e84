#pragma once

#include <cstdint>

#include "http/api/handler.h"

namespace tandor::http {

// Every request body is read whole before its handler runs, so the body a request may carry is
// bounded. 4 MiB: the largest documents this API describes (a full routes table) are tens of
// kilobytes, so a real client never meets it, while a few hostile ones cannot make the server
// hold more than a few times it per connection.
inline constexpr int64_t kDefaultMaxBodyBytes = int64_t{4} << 20;

// The most request memory all the streams of one HTTP/2 connection commit at once (bodies still
// arriving or waiting for their handler, with the windows still open to them), beyond which no
// window reopens: three bodies of the largest size, so that two can be in handlers while a
// third arrives.
inline uint64_t H2BodyBudget(int64_t max_body_bytes) {
  return 3 * static_cast<uint64_t>(max_body_bytes);
}

// The answer to a request whose body is larger than the maximum: status 413 and a JSON error like
// the API's own.
void WriteBodyTooLarge(ResponseWriter& w, int64_t max_body_bytes);

// The answer to a request with a body while the server's request memory is full: status 503, a
// JSON error like the API's own, and when to try again.
void WriteServerBusy(ResponseWriter& w);

// The answer to a request whose handler has not answered by the write timeout: status 503.
void WriteHandlerTimeout(ResponseWriter& w);

}  // namespace tandor::http
