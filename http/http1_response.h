#pragma once

#include <string>

#include "http/handler.h"

namespace tandor::http {

// Writes the HTTP/1.1 response head for what the handler wrote into `head`, replacing what it
// held (its capacity is kept for the next response): the status and the handler's fields, "Date"
// unless the handler set one, "Content-Length" (of what the handler wrote, also for HEAD, which
// gets no body), and "Connection: close" when the connection ends after it ("keep-alive" for
// HTTP/1.0). Returns whether the handler's body follows the head.
bool SerializeResponseHead(const ResponseWriter& writer, const Request& request, bool keep_alive,
                           std::string& head);

// The complete answer to a request that is refused before any handler: for example
// FixedAnswer("400 Bad Request").
std::string FixedAnswer(const std::string& status_text);

}  // namespace tandor::http
