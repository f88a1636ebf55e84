/*
 * Runs a handler and turns an exception it throws into a log line and a false result.
 */
#include "http/guarded_serve.h"

#include <exception>

#include "http/access_log.h"
#include "log/log.h"

namespace tandor::http {

namespace {

void LogPanic(const char* protocol, const Request& r, const char* what) {
  log::Printf("%s: panic serving %s: %s", protocol, r.remote_address.c_str(), what);
}

}  // namespace

bool ServeGuarded(const Handler& handler, ResponseWriter& w, Request& r, const char* protocol) {
  try {
    handler.ServeHTTP(w, r);
    // Reached only when the handler returns normally; an exception from here is also caught and
    // gives false.
    LogAccess(r, w);
    return true;
  } catch (const std::exception& e) {
    LogPanic(protocol, r, e.what());
  } catch (...) {
    LogPanic(protocol, r, "unknown exception");
  }
  return false;
}

}  // namespace tandor::http
