#pragma once

#include <string>

#include "http/api/handler.h"

namespace tandor::http {

enum class ResponseHead {
  kWithBody,     // the handler's body follows the head
  kWithoutBody,  // HEAD, or a status without content
  kInvalid,      // the response cannot be sent (see PlanResponseHead): `head` holds nothing
};

// Writes the HTTP/1.1 response head for what the handler wrote into `head`, replacing what it
// held (its capacity is kept for the next response): the status, the handler's fields and those
// of the response-head plan, and "Connection: close" when the connection ends after it
// ("keep-alive" for HTTP/1.0).
ResponseHead SerializeResponseHead(const ResponseWriter& writer, const Request& request,
                                   bool keep_alive, std::string& head);

// The complete answer to a request that is refused before any handler: for example
// FixedAnswer("400 Bad Request").
std::string FixedAnswer(const std::string& status_text);

}  // namespace tandor::http
