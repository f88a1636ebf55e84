#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/api/handler.h"

namespace tandor::http {

// The decisions that every response head takes from what the handler wrote, whichever protocol
// carries it. The serialisers add the protocol's own fields (HTTP/1 connection fields).
struct ResponseHeadPlan {
  bool send_body = false;    // the handler's body follows the head
  bool with_length = false;  // a Content-Length goes out (never for 1xx, 204 or 304)
  // The length sent: a HEAD handler's own Content-Length when it wrote no body, else the body's.
  std::string_view declared_length;
  uint64_t body_length = 0;
  bool add_date = true;  // the handler set no Date
};

// Nothing when the response cannot go on the wire: a status outside 100-999, or a handler field
// whose name is not a token or whose value holds CR, LF or NUL. The fixed 500 goes instead.
std::optional<ResponseHeadPlan> PlanResponseHead(int status, const Headers& fields,
                                                 size_t body_length, bool head_request);

// 1xx, 204 and 304 responses carry neither content nor a length (RFC 9110 6.4.1, 8.6).
inline bool StatusHasContent(int status) { return status >= 200 && status != 204 && status != 304; }

// Fields that the server writes itself or that belong to one connection: they never pass from
// the handler (RFC 9110 7.6.1, RFC 9113 8.2.2).
bool IsServerOwnedField(std::string_view name);

// A handler field's value as sent: without surrounding blanks.
std::string_view SentFieldValue(std::string_view value);

}  // namespace tandor::http
