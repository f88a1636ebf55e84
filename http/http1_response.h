#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>

#include "http/handler.h"

namespace tandor::http {

// The HTTP/1.1 response for what the handler wrote: its status and fields, "Date" unless the
// handler set one, "Content-Length" (of what the handler wrote, also for HEAD, which gets no
// body), and "Connection: close" when the connection ends after it ("keep-alive" for HTTP/1.0).
boost::beast::http::response<boost::beast::http::string_body> BuildResponse(ResponseWriter& writer,
                                                                            const Request& request,
                                                                            bool keep_alive);

// The complete answer to a request that is refused before any handler: for example
// FixedAnswer("400 Bad Request").
std::string FixedAnswer(const std::string& status_text);

}  // namespace tandor::http
