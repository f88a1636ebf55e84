#pragma once

#include <cstdint>

#include <string_view>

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

// The server's own refusals, written by the layer above in the API's error format
// (ServerSettings::write_error), or as plain text when there is none.
void WriteRefusal(const ErrorWriter& write_error, ResponseWriter& w, int status,
                  std::string_view message);

// A request body larger than the maximum: 413.
void WriteBodyTooLarge(const ErrorWriter& write_error, ResponseWriter& w, int64_t max_body_bytes);
// A request with a body while the server's request memory is full: 503, and when to try again.
void WriteServerBusy(const ErrorWriter& write_error, ResponseWriter& w);
// A request whose handler has not answered by the write timeout: 503.
void WriteHandlerTimeout(const ErrorWriter& write_error, ResponseWriter& w);

}  // namespace tandor::http
