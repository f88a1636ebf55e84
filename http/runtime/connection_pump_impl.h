#pragma once

// The connection pump's definitions, for its explicit instantiations: the server's in
// connection_pump.cpp, and a test's over a fake stream.

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "http/engine/pages.h"
#include "http/engine/request_memory.h"
#include "http/runtime/allocator.h"
#include "http/runtime/connection_pump.h"
#include "log/log.h"

namespace tandor::http {

namespace pump_detail {

// A busy connection keeps its read buffer resident; one idle this long gives the memory back.
inline constexpr auto kKeepBufferWhileIdle = std::chrono::milliseconds(100);
inline constexpr auto kLingerTime = std::chrono::milliseconds(500);

// OpenSSL's own reason, without the library name that the error category adds.
std::string HandshakeReason(const boost::system::error_code& ec);

// What every session of the instance is told beside its settings.
SessionHost HostOf(const InstanceState& instance);

// One request's deferred work: run as the blocking pool's job, then delivered back on its
// connection's loop, which it keeps alive meanwhile (with no socket operation pending, nothing else
// may).
template <class Pump>
class DeferredJob final : public BlockingPool::Job {
 public:
  DeferredJob(std::shared_ptr<Pump> pump, DeferredExchangePtr exchange)
      : pump_(std::move(pump)), exchange_(std::move(exchange)) {}

  void Run() override { exchange_->Run(); }
  // Reset, or its client gone, before a thread took it: it never starts.
  bool Cancelled() const override { return exchange_->request.Cancelled(); }
  void Deliver() override { pump_->OnDeferredDone(std::move(exchange_), ran()); }

 private:
  std::shared_ptr<Pump> pump_;
  DeferredExchangePtr exchange_;
};

}  // namespace pump_detail

namespace asio = boost::asio;

template <PumpSession Session, PumpStream Stream>
ConnectionPump<Session, Stream>::ConnectionPump(std::shared_ptr<InstanceState> instance,
                                                Stream stream, std::string remote, Lease slot)
    : instance_(std::move(instance)),
      stream_(std::move(stream)),
      slot_(std::move(slot)),
      clock_(LoopClock::Of(stream_.get_executor())),
      session_(instance_->settings, std::move(remote), clock_.Now(),
               pump_detail::HostOf(*instance_)),
      deadlines_(stream_.get_executor()) {}

template <PumpSession Session, PumpStream Stream>
ConnectionPump<Session, Stream>::~ConnectionPump() {
  if (phase_ != Phase::kClosed) Leave();
  clock_.Leave(*this);  // dropped with its loop while its work was away
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::Leave() {
  // Posted, so that it runs after the handlers that still hold this connection have let go of it
  // and its memory is free too.
  if (instance_->Remove(this)) asio::post(stream_.get_executor(), ReleaseFreedMemory);
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::Start(bool handshake) {
  instance_->Add(this->shared_from_this());
  asio::dispatch(stream_.get_executor(), [self = this->shared_from_this(), handshake] {
    if (!handshake) self->TakeClientSubject();  // handed over after the handshake
    if (!kTls || !handshake) return self->Pump();
    if constexpr (kTls) {
      self->phase_ = Phase::kHandshake;
      // The handshake is bounded by the first request's read time and by the write time.
      self->deadlines_.Arm(kSocketDeadline, self->instance_->settings.write_timeout, *self);
      self->ArmSessionDeadline();
      self->stream_.async_handshake(
          asio::ssl::stream_base::server,
          [self](const boost::system::error_code& ec) { self->OnHandshake(ec); });
    }
  });
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::BeginShutdown() {
  asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
    // A handshake under way ends first: the client may have sent its request already, and only
    // the protocol the handshake picks can say how to close (OnHandshake looks again).
    if (self->phase_ == Phase::kClosed || self->phase_ == Phase::kHandshake) return;
    self->session_.Shutdown();
    self->Pump();
  });
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::OnHandshake(const boost::system::error_code& ec) {
  if (ec) {
    if (phase_ != Phase::kClosed) {
      log::Printf("http: TLS handshake error from %s: %s", session_.remote_address().c_str(),
                  pump_detail::HandshakeReason(ec).c_str());
    }
    return Abort();
  }
  phase_ = Phase::kOpen;
  deadlines_.Cancel(kSocketDeadline);
  if constexpr (kTls && std::is_same_v<Session, Http1Session>) {
    if (stream_.NegotiatedProtocol() == "h2") return HandOverToH2();
  }
  TakeClientSubject();
  if (instance_->shutting_down) session_.Shutdown();  // it began during the handshake
  Pump();
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::TakeClientSubject() {
  if constexpr (kTls) session_.SetClientSubject(stream_.ClientSubject());
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::HandOverToH2() {
  if constexpr (kTls) {
    // This object ends here without touching the socket; the new one registers before this one
    // leaves the server's connection set, so a shutdown never sees the connection missing.
    phase_ = Phase::kClosed;
    deadlines_.CancelAll();
    std::make_shared<H2Over<Stream>>(instance_, std::move(stream_), session_.remote_address(),
                                     std::move(slot_))
        ->Start(/*handshake=*/false);
    Leave();
  }
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::Offload() {
  while (DeferredExchangePtr deferred = session_.TakeDeferred()) {
    if (!lane_) {
      lane_ = std::make_unique<BlockingPool::Lane>(*instance_->pool,
                                                   LoopInbox::Of(stream_.get_executor()));
    }
    lane_->Submit(std::make_unique<pump_detail::DeferredJob<ConnectionPump>>(
        this->shared_from_this(), std::move(deferred)));
    if constexpr (!Session::kReadsWhileHandling) clock_.Wait(*this);
  }
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::OnTick() {
  if constexpr (!Session::kReadsWhileHandling) {
    if (Ending()) return;
    session_.WatchClient();
    Pump();
  }
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::OnDeferredDone(DeferredExchangePtr done, bool ran) {
  clock_.Leave(*this);
  // Not run: the pool stopped, or the request was cancelled; either way it ends unanswered.
  if (ran) {
    done->Finish();
  } else {
    done->served = false;
  }
  if (Ending()) return;
  session_.Completed(std::move(done), clock_.Now());
  Pump();
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::Pump() {
  if (Ending()) return;
  if (instance_->pool != nullptr) Offload();
  switch (session_.WhatNext()) {
    case SessionNext::kAbort:
      return Abort();
    case SessionNext::kCloseGracefully:
      if (!writing_) return CloseGracefully();
      break;
    case SessionNext::kGoOn:
      break;
  }
  if (!writing_) {
    auto output = session_.Output();
    if (output[0].size() + output[1].size() > 0) {
      writing_ = true;
      deadlines_.Arm(kSocketDeadline, instance_->settings.write_timeout, *this);
      asio::async_write(stream_, output,
                        [self = this->shared_from_this()](const boost::system::error_code& ec,
                                                          size_t) { self->OnWritten(ec); });
    }
  }
  if (!reading_ && session_.WantsRead() && (Session::kFullDuplex || !writing_)) {
    Read();
  }
  // A connection waiting for its next request gives its read buffer's pages back after a while;
  // over TLS too, since the TLS stream reads nothing into the buffer until a whole record has
  // come, so a cancelled wait leaves it empty.
  if (reading_ && session_.Idle())
    deadlines_.Arm(kPagesDeadline, pump_detail::kKeepBufferWhileIdle, *this);
  ArmSessionDeadline();
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::ArmSessionDeadline() {
  SessionDeadline deadline = session_.Deadline();
  if (deadline.kind == SessionDeadline::Kind::kNone) return deadlines_.Cancel(kSessionDeadline);
  deadlines_.ArmAt(kSessionDeadline, deadline.at, *this);
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::Read() {
  reading_ = true;
  waiting_space_ = session_.ReadSpace();
  ReadIntoWaitingSpace();
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::ReadIntoWaitingSpace() {
  stream_.async_read_some(waiting_space_, [self = this->shared_from_this()](
                                              const boost::system::error_code& ec, size_t n) {
    if (std::exchange(self->dropping_pages_, false) && ec == asio::error::operation_aborted &&
        !self->Ending()) {
      // The read was cancelled before it received anything, so no byte goes with the pages.
      DropPages(self->waiting_space_);
      return self->ReadIntoWaitingSpace();
    }
    self->OnRead(ec, n);
  });
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::OnIdleLong() {
  if (!reading_ || !session_.Idle() || Ending()) return;  // not the linger's read
  // The pages cannot be dropped under the pending read, which may have received bytes whose
  // completion is still queued: it is cancelled first, and only a read that got nothing ends
  // aborted. It is the only operation pending while the connection waits for a request.
  dropping_pages_ = true;
  stream_.Cancel();
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::OnRead(const boost::system::error_code& ec, size_t n) {
  reading_ = false;
  deadlines_.Cancel(kPagesDeadline);
  // The read the close cancelled, or one that got bytes meanwhile (they are dropped).
  if (phase_ == Phase::kClosing && (!ec || ec == asio::error::operation_aborted)) {
    return ContinueClose();
  }
  // An error means the peer closed or the connection failed: no one is left to answer.
  if (ec || phase_ == Phase::kClosed) return Abort();
  session_.Received(n, clock_.Now());
  Pump();
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::OnWritten(const boost::system::error_code& ec) {
  writing_ = false;
  deadlines_.Cancel(kSocketDeadline);
  if (ec || phase_ == Phase::kClosed) return Abort();
  session_.Written(clock_.Now());
  // Answers free their requests' memory; after a large amount it goes back to the system.
  if (RequestMemory* memory = instance_->settings.request_memory; memory && memory->TrimDue()) {
    asio::post(stream_.get_executor(), ReleaseFreedMemory);
  }
  Pump();
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::OnDeadline(size_t which) {
  if (phase_ == Phase::kClosed) return;
  switch (which) {
    case kSessionDeadline:
      session_.Expire(clock_.Now());
      return Pump();
    case kPagesDeadline:
      return OnIdleLong();
    default:
      return Abort();
  }
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::CloseGracefully() {
  phase_ = Phase::kClosing;
  deadlines_.Cancel(kSessionDeadline);
  deadlines_.Cancel(kPagesDeadline);
  deadlines_.Arm(kSocketDeadline, pump_detail::kLingerTime, *this);
  // A pending read is cancelled first: its completion goes on with the close (OnRead).
  if (reading_) return stream_.Cancel();
  ContinueClose();
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::ContinueClose() {
  phase_ = Phase::kLingering;
  if constexpr (kTls) {
    stream_.async_shutdown([self = this->shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->phase_ == Phase::kClosed) return self->Abort();
      self->Linger();
    });
    return;
  }
  Linger();
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::Linger() {
  stream_.ShutdownSend();
  Drain();
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::Drain() {
  reading_ = true;
  stream_.async_read_some(session_.ReadSpace(), [self = this->shared_from_this()](
                                                    const boost::system::error_code& ec, size_t) {
    self->reading_ = false;
    if (ec) return self->Abort();
    self->Drain();
  });
}

template <PumpSession Session, PumpStream Stream>
void ConnectionPump<Session, Stream>::Abort() {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosed;
  deadlines_.CancelAll();
  // Queued work is delivered unrun and dropped; running work sees its request cancelled.
  if (lane_) lane_->Close();
  session_.Abandon();
  stream_.Close();
  slot_.Release();
  Leave();
}

}  // namespace tandor::http
