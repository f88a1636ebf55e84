#pragma once

#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "http/api/handler.h"
#include "http/engine/deferred_exchange.h"
#include "http/engine/http1_framing.h"
#include "http/engine/http1_request_parser.h"
#include "http/engine/read_buffer.h"
#include "http/engine/request_memory.h"
#include "http/engine/session_deadline.h"
#include "http/engine/session_host.h"
#include "http/engine/settings.h"

namespace tandor::http {

// The server side of one HTTP/1.0 or 1.1 connection, without any socket: the connection reads
// into ReadSpace and reports it with Received, which serves every request the bytes complete (the
// handler runs inside it); it writes Output and reports that with Written. Requests are served one
// at a time: while a handler's deferred work runs further bytes wait in the buffer (a page at
// most), and while a response waits to be written they stay unread. Refused requests
// get a fixed answer, after which the connection closes.
//
// Not thread-safe: one session is used from one thread at a time.
class Http1Session {
 public:
  // Requests are read one at a time: nothing is read while a response is written.
  static constexpr bool kFullDuplex = false;
  // Nor while a handler's deferred work runs, until WatchClient.
  static constexpr bool kReadsWhileHandling = false;

  enum class State {
    kAwaitingRequest,  // no byte of the next request yet
    kHeader,           // reading the request line and header fields
    kBody,             // reading the body
    kContinue,         // "100 Continue" is to be written before the body is read
    kHandling,         // the handler's deferred work runs in the blocking pool (TakeDeferred)
    kWriting,          // the response is to be written
    kClosing,          // the last response is to be written, then the connection closes
    kClosed,           // nothing more to send: close the connection now
  };

  // `settings` and `host.draining` outlive the session. The first request's read time counts
  // from `now`, the connection's start. A response served once `host.draining` is set closes the
  // connection, even before the server's Shutdown reaches the session. With Deferral::kHandOver,
  // work a handler defers waits in TakeDeferred; otherwise it runs inside the handler's call.
  Http1Session(const ServerSettings& settings, std::string remote_address,
               SessionClock::time_point now, SessionHost host = {});
  ~Http1Session();
  Http1Session(const Http1Session&) = delete;
  Http1Session& operator=(const Http1Session&) = delete;

  State state() const { return state_; }
  const std::string& remote_address() const { return request_.remote_address; }
  // Goes into every request of the connection, as Request::client_subject.
  void SetClientSubject(std::string subject) { request_.client_subject = std::move(subject); }
  // Once WatchClient is called, a read stays pending while deferred work runs, so that a client
  // that leaves is noticed (its request cancelled); what a pipelining client sends meanwhile waits
  // in the buffer, read up to a page.
  bool WantsRead() const {
    return state_ == State::kAwaitingRequest || state_ == State::kHeader ||
           (state_ == State::kBody && !WaitsForMemory()) ||
           (state_ == State::kHandling && watching_client_ && buffer_.size() < kReadBufferPage);
  }
  // The current request's deferred work has been away a while: from now on read while it runs.
  // Most work comes back at once, and a read started beside each would cost a receive that finds
  // nothing (the client waits for the answer) on every request.
  void WatchClient() { watching_client_ = state_ == State::kHandling; }
  SessionNext WhatNext() const {
    if (state_ == State::kClosed) return SessionNext::kAbort;
    if (state_ == State::kClosing && pending_ == Pending::kNothing) {
      return SessionNext::kCloseGracefully;
    }
    return SessionNext::kGoOn;
  }
  // Waiting for the first byte of a request with nothing buffered.
  bool Idle() const { return state_ == State::kAwaitingRequest && buffer_.size() == 0; }

  // Where the next read goes. When the session is idle, exactly one page whose memory the
  // connection may drop while it waits (the bytes read into it are the next request's).
  boost::asio::mutable_buffer ReadSpace();
  // `n` bytes arrived in ReadSpace.
  void Received(size_t n, SessionClock::time_point now);

  // What to write now; empty (both buffers) when nothing. Unchanged until Written.
  std::array<boost::asio::const_buffer, 2> Output() const;
  // The Output has been written completely.
  void Written(SessionClock::time_point now);

  // The work the current request's handler deferred, once (state kHandling); null when none.
  DeferredExchangePtr TakeDeferred() { return std::move(deferred_); }
  // The deferred work has run: its response is sent as the handler's would have been. Ignored
  // once the connection has closed.
  void Completed(DeferredExchangePtr done, SessionClock::time_point now);

  // Closes after the current response; at once when no request has begun.
  void Shutdown();
  // The connection is gone: a request whose deferred work runs is cancelled.
  void Abandon() { connection_cancellation_->Cancel(); }

  // The deadline that applies now.
  SessionDeadline Deadline() const;
  // Ends the connection when the deadline has passed (every HTTP/1 deadline does).
  void Expire(SessionClock::time_point now);

 private:
  void Process(SessionClock::time_point now);
  // Each returns false while it needs more bytes.
  bool ReadHead();
  void AcceptHead();
  bool ReadBody();
  void Serve();
  void Respond();
  void Refuse(const char* status_text);
  // Answers 413 without reading the rest of the body, then closes.
  void RefuseBody();
  // Answers 503 without reading the body: the server's request memory is full.
  void RefuseBusy();
  // A chunked body goes on only while the server's request memory has room (backpressure).
  bool WaitsForMemory() const {
    return framing_ == Framing::kChunked && settings_.request_memory != nullptr &&
           settings_.request_memory->Full();
  }
  // Counts body bytes against the server's request memory, or gives back what was counted.
  void TakeMemory(uint64_t n);
  void GiveBackMemory();
  void BeginRequest();

  enum class Framing : uint8_t { kNone, kLength, kChunked };
  // What Output gives: nothing, "100 Continue", or head_ with or without the handler's body.
  enum class Pending : uint8_t { kNothing, kContinue, kHead, kHeadAndBody };

  const ServerSettings& settings_;
  const uint64_t header_limit_;  // what a request head may take in bytes
  const std::atomic<bool>* server_draining_;
  // What the requests whose work is deferred descend from.
  const CancellationPtr connection_cancellation_;
  State state_ = State::kAwaitingRequest;
  ReadBuffer buffer_;
  // The request, the response and its head are reused from one request to the next.
  Request request_;
  ResponseWriter writer_;
  const Deferral deferral_;
  DeferredExchangePtr deferred_;  // taken by the connection, then given back to Completed
  std::optional<RequestParser> parser_;
  std::optional<ChunkedDecoder> chunked_;
  std::string head_;
  uint64_t head_bytes_ = 0;
  Framing framing_ = Framing::kNone;
  Pending pending_ = Pending::kNothing;
  uint64_t body_left_ = 0;
  uint64_t memory_taken_ = 0;  // of the server's request memory, for this request's body
  bool keep_alive_ = true;
  bool draining_ = false;
  bool first_request_ = true;
  bool watching_client_ = false;  // read while the current request's deferred work runs
  // The request's first byte; while none has come, the last response written (the
  // connection's start before the first request).
  SessionClock::time_point read_from_;
  SessionClock::time_point write_from_;  // the end of the request head
  SessionClock::time_point now_;         // of the last event
};

}  // namespace tandor::http
