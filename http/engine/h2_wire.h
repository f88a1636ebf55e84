#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <memory>
#include <string>

#include "http/engine/h2_session.h"
#include "http/engine/read_buffer.h"
#include "http/engine/session_deadline.h"
#include "http/engine/settings.h"

namespace tandor::http {

// The byte side of an H2Session, shaped as the connection pump drives every protocol session:
// reads go into a buffer of its own, and what the session wants to send is taken out of it
// after each event and written one batch at a time. Reads go on while a batch is written.
class H2Wire {
 public:
  static constexpr bool kFullDuplex = true;

  // Built as Http1Session is: from the settings, the peer's address and the connection's start.
  H2Wire(const ServerSettings& settings, std::string remote_address, SessionClock::time_point now,
         Deferral deferral = Deferral::kRunAtOnce);

  boost::asio::mutable_buffer ReadSpace() { return {read_page_.get(), kReadBufferPage}; }
  void Received(size_t n, SessionClock::time_point now);
  // The batch to write now; the same until Written.
  std::array<boost::asio::const_buffer, 2> Output();
  void Written(SessionClock::time_point now);

  DeferredExchangePtr TakeDeferred() { return session_.TakeDeferred(); }
  void Completed(DeferredExchangePtr done);

  bool WantsRead() const { return !failed_ && session_.WantsRead(); }
  // No stream is open and nothing is being sent: the read buffer holds nothing between reads.
  bool Idle() const { return session_.Idle() && writing_.empty() && pending_.empty(); }
  SessionNext WhatNext() const;
  void Shutdown();
  SessionDeadline Deadline() const { return session_.Deadline(); }
  void Expire(SessionClock::time_point now);
  const std::string& remote_address() const { return remote_address_; }
  void SetClientSubject(std::string subject) { session_.SetClientSubject(std::move(subject)); }

 private:
  void Take(SessionClock::time_point now);

  std::string remote_address_;
  H2Session session_;
  // One page: OpenSSL holds a whole record meanwhile, so a larger buffer only saves
  // calls; an idle connection gives its memory back.
  struct PageFree {
    void operator()(void* page) const { FreePage(page); }
  };
  std::unique_ptr<char, PageFree> read_page_{static_cast<char*>(AllocatePage())};
  std::string pending_;  // taken from the session, not yet in a batch
  std::string writing_;  // the batch being written
  bool failed_ = false;  // a protocol failure: send what is left, then close
};

}  // namespace tandor::http
