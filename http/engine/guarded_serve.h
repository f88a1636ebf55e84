#pragma once

#include "http/api/handler.h"

namespace tandor::http {

// Runs the handler and logs the access (access_log.h). An exception that escapes it ends only this
// request: it is logged as
// "<protocol>: panic serving <remote address>: <what>" and the result is false, so the caller
// drops the answer (HTTP/1 closes the connection, HTTP/2 resets the stream).
bool ServeGuarded(const Handler& handler, ResponseWriter& w, Request& r, const char* protocol);

// The same for the work a handler deferred: its Run, on whichever thread runs it, then its
// Finish, on the loop, which logs the access.
bool RunGuarded(BlockingWork& work, ResponseWriter& w, Request& r, const char* protocol);
bool FinishGuarded(BlockingWork& work, ResponseWriter& w, Request& r, const char* protocol);

}  // namespace tandor::http
