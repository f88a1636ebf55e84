#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/api/handler.h"
#include "http/engine/deferred_exchange.h"
#include "http/engine/session_deadline.h"
#include "http/engine/session_host.h"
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
  kHeaderFlood,            // header fields decoded far beyond what the peer sent or asked
};

// The server side of one HTTP/2 connection, without any socket, driven by the connection pump as
// every protocol session is: reads go into a buffer of its own (ReadSpace, then Received), and
// what the session wants to send is taken after each event and written one batch at a time
// (Output, then Written); reads go on while a batch is written. Each complete request (its
// END_STREAM received) becomes an http::Request for the handler, which runs synchronously inside
// Received; the response (at once, or once the work the handler deferred has run, see
// TakeDeferred) is then queued with ":status", the handler's headers, "content-length" and
// "date". A request whose header block is larger than the limit gets the fixed 431 answer on its
// stream; malformed requests and handlers that throw get their stream reset. A header block on a
// closed stream identifier, a flood of frames that move nothing forward, or of streams reset by
// either side, ends the connection: what is left to send goes out, then WhatNext says to close.
//
// Not thread-safe: use one session from one thread at a time, including Shutdown.
class H2Session {
 public:
  static constexpr bool kFullDuplex = true;
  // Frames of other streams go on, so a client that leaves is noticed at once.
  static constexpr bool kReadsWhileHandling = true;
  // What is taken from the protocol while the previous batch is written: enough for full TLS
  // records and few writes, and the most output a peer that never reads can make it hold.
  static constexpr size_t kOutputBatch = 64 * 1024;

  // Takes from `settings` the handler, the header allowance (a header list may take
  // ServerSettings::HeaderAllowance bytes), the body limit and the timeouts (ServerSettings tells
  // what each bounds here); it keeps no reference to them. remote_address goes into every
  // Request. A request body above max_body_bytes gets 413 (or its stream reset once an answer
  // has begun); the connection's flow-control window opens only as far as H2BodyBudget allows.
  // The idle time counts from `now`. With Deferral::kHandOver, work a handler defers waits in
  // TakeDeferred, and the other streams go on meanwhile; otherwise it runs inside the handler's
  // call. The server's preface is the first Output.
  H2Session(const ServerSettings& settings, std::string remote_address,
            SessionClock::time_point now, SessionHost host = {});
  ~H2Session();
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  // Goes into every Request, as client_subject.
  void SetClientSubject(std::string subject);
  const std::string& remote_address() const;

  // One page: OpenSSL holds a whole record meanwhile, so a larger buffer only saves calls.
  boost::asio::mutable_buffer ReadSpace();
  // Processes the n bytes read into ReadSpace and runs the handler for every request they
  // complete.
  void Received(size_t n, SessionClock::time_point now);
  // The batch to write now; the same until Written.
  std::array<boost::asio::const_buffer, 2> Output();
  void Written(SessionClock::time_point now);

  // Work that handlers deferred, one request at a time in the order they were served; null when
  // none waits. Its stream stays open, under the write timeout, until Completed.
  DeferredExchangePtr TakeDeferred();
  // The deferred work has run: its stream gets the response, unless the stream was reset
  // meanwhile, which drops it.
  void Completed(DeferredExchangePtr done, SessionClock::time_point now);

  // The earliest deadline of the session's streams (or the idle one when none is open), and
  // what to do when it passes: a stream whose request or response is overdue is reset, an idle
  // session begins its graceful close, a shutdown notice left unanswered gets the final GOAWAY.
  SessionDeadline Deadline() const;
  void Expire(SessionClock::time_point now);

  bool WantsRead() const;
  // No stream is open and nothing is being sent: the read buffer holds nothing between reads.
  bool Idle() const;
  // Close once everything is said: the session has nothing more to read or write, or failed.
  SessionNext WhatNext() const;
  // Why the connection failed; kNone while it has not.
  H2Failure Failure() const;
  // Begins a graceful close in two steps. The first call sends the shutdown notice (a GOAWAY that
  // refuses nothing yet) and a PING; its ACK, one round trip later, brings the final GOAWAY naming
  // the last stream seen, so a request the peer sent meanwhile is still served and later ones are
  // refused. Streams already started run to completion; WhatNext says to close once they have
  // finished. A peer that never answers the PING gets the final GOAWAY kShutdownAckWait later,
  // from Expire (Deadline names that time), or from a second call.
  void Shutdown();
  static constexpr std::chrono::milliseconds kShutdownAckWait{1000};
  // The connection is gone: requests whose deferred work runs are cancelled.
  void Abandon();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandor::http
