#include "http/engine/h2_wire.h"

#include <string_view>
#include <utility>

namespace tandor::http {

namespace {

// What the connection takes from the session while the previous batch is written: enough for
// full TLS records and few writes, and the most output a peer that never reads can make it hold.
constexpr size_t kOutputBatch = 64 * 1024;

void ReleaseIfLarge(std::string& bytes) {
  if (bytes.capacity() > kReadBufferPage) std::string().swap(bytes);
}

}  // namespace

H2Wire::H2Wire(const ServerSettings& settings, std::string remote_address,
               SessionClock::time_point now, Deferral deferral)
    : remote_address_(std::move(remote_address)),
      session_(settings, remote_address_, now, deferral) {
  Take(now);  // the server's preface
}

void H2Wire::Take(SessionClock::time_point now) {
  if (failed_) return;
  if (session_.TakeOutput(pending_, now, kOutputBatch) != H2Failure::kNone) failed_ = true;
}

void H2Wire::Received(size_t n, SessionClock::time_point now) {
  if (failed_) return;
  if (session_.Receive(std::string_view(read_page_.get(), n), now) != H2Failure::kNone) {
    // The session may still hold a GOAWAY that tells the peer why.
    (void)session_.TakeOutput(pending_, now, kOutputBatch);
    failed_ = true;
    return;
  }
  Take(now);
}

std::array<boost::asio::const_buffer, 2> H2Wire::Output() {
  if (writing_.empty()) writing_.swap(pending_);
  return {boost::asio::buffer(writing_), boost::asio::const_buffer()};
}

void H2Wire::Written(SessionClock::time_point now) {
  writing_.clear();
  Take(now);
  // A large response must not stay on the connection once it has gone out: between batches the
  // output keeps at most a page for reuse.
  if (pending_.empty()) {
    ReleaseIfLarge(writing_);
    ReleaseIfLarge(pending_);
  }
}

void H2Wire::Completed(DeferredExchangePtr done) {
  if (failed_) return;
  SessionClock::time_point now = SessionClock::now();
  session_.Completed(std::move(done), now);
  Take(now);
}

SessionNext H2Wire::WhatNext() const {
  if (!writing_.empty() || !pending_.empty()) return SessionNext::kGoOn;  // closing waits for it
  return failed_ || session_.Done() ? SessionNext::kCloseGracefully : SessionNext::kGoOn;
}

void H2Wire::Shutdown() {
  session_.Shutdown();
  Take(SessionClock::now());
}

void H2Wire::Expire(SessionClock::time_point now) {
  session_.Expire(now);
  Take(now);
}

}  // namespace tandor::http
