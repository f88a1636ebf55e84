#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include "http/engine/deferred_exchange.h"
#include "http/engine/session_deadline.h"

namespace tandor::http {

// What the connection pump asks of a protocol session: bytes in (ReadSpace, then Received with
// how many came), bytes out (Output, then Written once they are all sent), whether to read, the
// one deadline that applies now and what to do next. Everything else about the protocol stays
// in the session.
//
// A session that reads nothing while a request is in a handler (kReadsWhileHandling false) starts
// on WatchClient, which the pump calls once the request has been there a while.
template <class S>
concept PumpClientWatch = S::kReadsWhileHandling || requires(S& s) {
  s.WatchClient();
};

template <class S>
concept PumpSession = PumpClientWatch<S> &&
    requires(S& s, const S& cs, size_t n, SessionClock::time_point now, DeferredExchangePtr done,
             std::string text) {
  { S::kFullDuplex } -> std::convertible_to<bool>;  // reads go on while a write is pending
  { s.ReadSpace() } -> std::same_as<boost::asio::mutable_buffer>;
  s.Received(n, now);
  { s.Output() } -> std::convertible_to<std::array<boost::asio::const_buffer, 2>>;
  s.Written(now);
  { cs.WantsRead() } -> std::same_as<bool>;
  { cs.Idle() } -> std::same_as<bool>;  // waiting for a request, nothing buffered
  { cs.WhatNext() } -> std::same_as<SessionNext>;
  s.Shutdown();
  s.Abandon();  // the connection is gone: cancel the requests in handlers
  { cs.Deadline() } -> std::same_as<SessionDeadline>;
  s.Expire(now);
  // Work the handlers deferred, for the blocking pool; Completed takes it back once it ran.
  { s.TakeDeferred() } -> std::same_as<DeferredExchangePtr>;
  s.Completed(std::move(done), now);
  { cs.remote_address() } -> std::convertible_to<const std::string&>;
  s.SetClientSubject(std::move(text));
};

// The completion handlers the stream concepts below check the operations with.
namespace pump_contract {
using ReadHandler = void (*)(boost::system::error_code, size_t);
using WriteHandler = void (*)(boost::system::error_code, size_t);
using DoneHandler = void (*)(boost::system::error_code);
}  // namespace pump_contract

// What the pump asks of its stream: Asio's asynchronous stream operations, and the ends of a
// connection (Cancel the pending operations, ShutdownSend, Close), so that the pump holds no
// socket and a fake can stand in.
template <class S>
concept PumpStream = requires(S& s, boost::asio::mutable_buffer in,
                              std::array<boost::asio::const_buffer, 2> out) {
  s.get_executor();
  s.async_read_some(in, pump_contract::ReadHandler{});
  s.async_write_some(out, pump_contract::WriteHandler{});
  s.Cancel();
  s.ShutdownSend();
  s.Close();
};

// A TLS stream adds the handshake, the close_notify, and what the handshake settled.
template <class S>
concept PumpTlsStream = PumpStream<S> && requires(S& s, const S& cs) {
  s.async_handshake(boost::asio::ssl::stream_base::server, pump_contract::DoneHandler{});
  s.async_shutdown(pump_contract::DoneHandler{});
  { cs.NegotiatedProtocol() } -> std::convertible_to<std::string_view>;  // ALPN
  { cs.ClientSubject() } -> std::convertible_to<std::string>;
};

}  // namespace tandor::http
