/*
 * Runs handlers and their deferred work inside one template, Guarded, which turns an exception
 * into a log line and a false result. A deferred request passes through ServeGuarded, then
 * RunGuarded, then FinishGuarded if Run returned normally, and only the last logs its access.
 */
#include "http/engine/guarded_serve.h"

#include <exception>

#include "http/engine/access_log.h"
#include "log/log.h"

namespace tandor::http {

namespace {

void LogPanic(const char* protocol, const Request& r, const char* what) {
  log::Printf("%s: panic serving %s: %s", protocol, r.remote_address.c_str(), what);
}

enum class Logs { kAccess, kNothing };

template <class Call>
bool Guarded(const ResponseWriter& w, const Request& r, const char* protocol, Logs logs,
             Call call) {
  // The try covers the access log too, so an exception thrown while logging also yields false.
  try {
    call();
    // A response left to deferred work is logged once that work has written it.
    if (logs == Logs::kAccess && !w.HasDeferred()) LogAccess(r, w);
    return true;
  } catch (const std::exception& e) {
    LogPanic(protocol, r, e.what());
  } catch (...) {
    LogPanic(protocol, r, "unknown exception");
  }
  return false;
}

}  // namespace

bool ServeGuarded(const Handler& handler, ResponseWriter& w, Request& r, const char* protocol) {
  return Guarded(w, r, protocol, Logs::kAccess, [&] { handler.ServeHTTP(w, r); });
}

bool RunGuarded(BlockingWork& work, ResponseWriter& w, Request& r, const char* protocol) {
  // Finish may still write the response, so its status and size are not final here.
  return Guarded(w, r, protocol, Logs::kNothing, [&] { work.Run(w, r); });
}

bool FinishGuarded(BlockingWork& work, ResponseWriter& w, Request& r, const char* protocol) {
  return Guarded(w, r, protocol, Logs::kAccess, [&] { work.Finish(w, r); });
}

}  // namespace tandor::http
