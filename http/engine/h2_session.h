#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/api/handler.h"
#include "http/engine/deferred_exchange.h"
#include "http/engine/session_deadline.h"
#include "http/engine/settings.h"

namespace tandor::http {

// Why an HTTP/2 connection ends in failure; each one closes it.
enum class H2Failure : uint8_t {
  kNone,
  kSession,                // nghttp2 could not create the session, or it failed before
  kProtocol,               // nghttp2 refused the input: a protocol error, or out of memory
  kClosedStreamHeaders,    // a header block on a closed stream identifier
  kFramesWithoutProgress,  // a flood of frames that move nothing forward
  kTooManyResets,          // a flood of streams reset by either side
};

// The server side of one HTTP/2 connection, without any socket: the connection code feeds it the
// bytes it read and writes out the bytes it takes from it. Each complete request (its END_STREAM
// received) becomes an http::Request for the handler, which runs synchronously inside Receive; the
// response (at once, or once the work the handler deferred has run, see TakeDeferred) is then
// queued for TakeOutput with ":status", the handler's headers, "content-length"
// and "date". A request whose header block is larger than the limit gets the fixed 431 answer on
// its stream; malformed requests and handlers that throw get their stream reset. A header block on
// a closed stream identifier, a flood of frames that move nothing forward, or of streams reset by
// either side, ends the connection.
//
// Not thread-safe: use one session from one thread (or strand) at a time, including Shutdown.
//
// A connection loop:
//   session->TakeOutput(out)   // the server preface first
//   while (!session->Done()) {
//     if (!out.empty()) write(out), out.clear();
//     else if (session->WantsRead()) { if (session->Receive(read()) != H2Failure::kNone) break; }
//     session->TakeOutput(out);
//   }
//   after a Receive error, TakeOutput may still yield a final GOAWAY worth sending before closing.
class H2Session {
 public:
  // Takes from `settings` the handler, the header allowance (a header list may take
  // ServerSettings::HeaderAllowance bytes), the body limit and the timeouts (ServerSettings tells
  // what each bounds here); it keeps no reference to them. remote_address goes into every
  // Request. A request body above max_body_bytes gets 413 (or its stream reset once an answer
  // has begun); the connection's flow-control window opens only as far as H2BodyBudget allows.
  // The idle time counts from `now`. With Deferral::kHandOver, work a handler defers waits in
  // TakeDeferred, and the other streams go on meanwhile; otherwise it runs inside the handler's
  // call.
  H2Session(const ServerSettings& settings, std::string remote_address,
            SessionClock::time_point now, Deferral deferral = Deferral::kRunAtOnce);
  ~H2Session();
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  // Goes into every Request, as client_subject.
  void SetClientSubject(std::string subject);

  // Processes received bytes and runs the handler for every request they complete. A failure
  // is connection-level: send what TakeOutput still gives, then close.
  [[nodiscard]] H2Failure Receive(std::string_view bytes,
                                  SessionClock::time_point now = SessionClock::now());

  // Appends what the session wants to send now, whole frames, until `out` holds `up_to` bytes or
  // more; what is left stays queued by reference for the next call (WantsWrite), so a peer that
  // opens wide windows and never reads costs at most that much output. A failure is fatal.
  [[nodiscard]] H2Failure TakeOutput(std::string& out,
                                     SessionClock::time_point now = SessionClock::now(),
                                     size_t up_to = SIZE_MAX);

  // Work that handlers deferred, one request at a time in the order they were served; null when
  // none waits. Its stream stays open, under the write timeout, until Completed.
  DeferredExchangePtr TakeDeferred();
  // The deferred work has run: its stream gets the response, unless the stream was reset
  // meanwhile, which drops it.
  void Completed(DeferredExchangePtr done, SessionClock::time_point now = SessionClock::now());

  // The earliest deadline of the session's streams (or the idle one when none is open), and
  // what to do when it passes: a stream whose request or response is overdue is reset, an idle
  // session begins its graceful close, a shutdown notice left unanswered gets the final GOAWAY.
  SessionDeadline Deadline() const;
  void Expire(SessionClock::time_point now);

  bool WantsRead() const;
  bool WantsWrite() const;
  // No stream is open.
  bool Idle() const;
  // Begins a graceful close in two steps. The first call sends the shutdown notice (a GOAWAY that
  // refuses nothing yet) and a PING; its ACK, one round trip later, brings the final GOAWAY naming
  // the last stream seen, so a request the peer sent meanwhile is still served and later ones are
  // refused. Streams already started run to completion; Done() turns true once they have
  // finished. A peer that never answers the PING gets the final GOAWAY kShutdownAckWait later,
  // from Expire (Deadline names that time), or from a second call.
  void Shutdown();
  static constexpr std::chrono::milliseconds kShutdownAckWait{1000};
  // The session has nothing more to read or write, or failed: close the connection.
  bool Done() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandor::http
