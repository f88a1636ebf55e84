#pragma once

#include <chrono>

#include "http/api/deadline.h"

namespace tandor::http {

using SessionClock = std::chrono::steady_clock;

// Which of the server's timeouts a protocol session is under now (ServerSettings tells what each
// one bounds for each protocol), and when it passes. The connection only arms it.
struct SessionDeadline {
  // kRetry is no timeout: the session waits for the server's request memory and looks again.
  enum class Kind { kNone, kRead, kWrite, kIdle, kRetry };

  Kind kind = Kind::kNone;
  SessionClock::time_point at = SessionClock::time_point::max();

  // `timeout` counted from `from`; none for a timeout of zero or below. A timeout too long for
  // the clock saturates instead of wrapping around.
  static SessionDeadline After(Kind kind, SessionClock::time_point from,
                               std::chrono::nanoseconds timeout) {
    if (timeout <= std::chrono::nanoseconds::zero()) return {};
    return {kind, DeadlineAfter(timeout, from)};
  }

  static SessionDeadline Earlier(const SessionDeadline& a, const SessionDeadline& b) {
    return b.at < a.at ? b : a;
  }

  bool Passed(SessionClock::time_point now) const { return kind != Kind::kNone && at <= now; }
};

// What the connection does once the session's current output is written.
enum class SessionNext {
  kGoOn,             // read and write as the session asks
  kCloseGracefully,  // everything is said: close, letting the peer read it first
  kAbort,            // close now
};

}  // namespace tandor::http
