#include "http/runtime/connection_pump.h"

#include <openssl/err.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <utility>

#include "http/engine/pages.h"
#include "http/runtime/allocator.h"
#include "http/tls/tls_context.h"
#include "log/log.h"

namespace tandor::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// A busy connection keeps its read buffer resident; one idle this long gives the memory back.
constexpr auto kKeepBufferWhileIdle = std::chrono::milliseconds(100);
constexpr auto kLingerTime = std::chrono::milliseconds(500);

// The TLS library's own reason, without the library name that the error category adds.
std::string HandshakeReason(const boost::system::error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) {
      return reason;
    }
  }
  return ec.message();
}

Deferral DeferralOf(const ServerCore& core) {
  return core.settings.pool != nullptr ? Deferral::kHandOver : Deferral::kRunAtOnce;
}

// Each session built in place from the server's settings (sessions are not movable).
Http1Session NewSession(std::type_identity<Http1Session>, ServerCore& core, std::string remote) {
  return Http1Session(core.settings, std::move(remote), SessionClock::now(), &core.shutting_down,
                      DeferralOf(core));
}

H2Wire NewSession(std::type_identity<H2Wire>, ServerCore& core, std::string remote) {
  return H2Wire(core.settings, std::move(remote), SessionClock::now(), DeferralOf(core));
}

// Runs one request's deferred work on a pool thread, then posts it back to its connection, which
// it keeps alive meanwhile (with no socket operation pending, nothing else may).
template <class Pump>
class DeferredJob final : public BlockingPool::Job {
 public:
  DeferredJob(std::shared_ptr<Pump> pump, asio::any_io_executor executor,
              DeferredExchangePtr exchange)
      : pump_(std::move(pump)), executor_(std::move(executor)), exchange_(std::move(exchange)) {}

  void Run() override {
    exchange_->Run();
    asio::post(executor_, [pump = std::move(pump_), done = std::move(exchange_)]() mutable {
      pump->OnDeferredDone(std::move(done));
    });
  }

 private:
  std::shared_ptr<Pump> pump_;
  asio::any_io_executor executor_;
  DeferredExchangePtr exchange_;
};

}  // namespace

template <class Session, class Stream>
ConnectionPump<Session, Stream>::ConnectionPump(std::shared_ptr<ServerCore> core, Stream stream,
                                                std::string remote, Lease slot)
    : core_(std::move(core)),
      stream_(std::move(stream)),
      slot_(std::move(slot)),
      session_(NewSession(std::type_identity<Session>{}, *core_, std::move(remote))),
      deadlines_(stream_.get_executor()) {}

template <class Session, class Stream>
ConnectionPump<Session, Stream>::~ConnectionPump() {
  if (!closed_) Leave();
}

template <class Session, class Stream>
PlainStream& ConnectionPump<Session, Stream>::Socket() {
  return beast::get_lowest_layer(stream_);
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::Leave() {
  // Posted, so that it runs after the handlers that still hold this connection have let go of it
  // and its memory is free too.
  if (core_->Remove(this)) asio::post(stream_.get_executor(), ReleaseFreedMemory);
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::Start(bool handshake) {
  core_->Add(this->shared_from_this());
  asio::dispatch(stream_.get_executor(), [self = this->shared_from_this(), handshake] {
    if (!handshake) self->TakeClientSubject();  // handed over after the handshake
    if (!kTls || !handshake) return self->Pump();
    if constexpr (kTls) {
      // The handshake is bounded by the first request's read time and by the write time.
      self->deadlines_.Arm(kSocketDeadline, self->core_->settings.write_timeout, *self);
      self->ArmSessionDeadline();
      self->stream_.async_handshake(
          asio::ssl::stream_base::server,
          [self](const boost::system::error_code& ec) { self->OnHandshake(ec); });
    }
  });
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::BeginShutdown() {
  asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
    if (self->closed_) return;
    self->session_.Shutdown();
    self->Pump();
  });
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::OnHandshake(const boost::system::error_code& ec) {
  if (ec) {
    if (!closed_) {
      log::Printf("http: TLS handshake error from %s: %s", session_.remote_address().c_str(),
                  HandshakeReason(ec).c_str());
    }
    return Abort();
  }
  deadlines_.Cancel(kSocketDeadline);
  if constexpr (kTls && std::is_same_v<Session, Http1Session>) {
    if (NegotiatedProtocol(stream_.native_handle()) == "h2") return HandOverToH2();
  }
  TakeClientSubject();
  Pump();
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::TakeClientSubject() {
  if constexpr (kTls) session_.SetClientSubject(ClientSubject(stream_.native_handle()));
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::HandOverToH2() {
  if constexpr (kTls) {
    // This object ends here without touching the socket; the new one registers before this one
    // leaves the server's connection set, so a shutdown never sees the connection missing.
    closed_ = true;
    deadlines_.CancelAll();
    std::make_shared<H2Connection>(core_, std::move(stream_), session_.remote_address(),
                                   std::move(slot_))
        ->Start(/*handshake=*/false);
    Leave();
  }
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::Offload() {
  while (DeferredExchangePtr deferred = session_.TakeDeferred()) {
    parked_.push_back(std::make_unique<DeferredJob<ConnectionPump>>(
        this->shared_from_this(), stream_.get_executor(), std::move(deferred)));
  }
  BlockingPool& pool = *core_->settings.pool;
  while (!parked_.empty()) {
    if (!pool.TrySubmit(parked_.front())) {
      if (!std::exchange(waiting_room_, true)) {
        pool.WhenRoom([self = this->shared_from_this(), executor = stream_.get_executor()] {
          asio::post(executor, [self] { self->OnRoom(); });
        });
      }
      return;
    }
    parked_.pop_front();
  }
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::OnRoom() {
  waiting_room_ = false;
  if (closed_ || parked_.empty()) return core_->settings.pool->PassRoom();
  Pump();
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::OnDeferredDone(DeferredExchangePtr done) {
  if (closed_ || closing_) return;
  session_.Completed(std::move(done));
  Pump();
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::Pump() {
  if (closed_ || closing_) return;
  if (core_->settings.pool != nullptr) Offload();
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
      deadlines_.Arm(kSocketDeadline, core_->settings.write_timeout, *this);
      asio::async_write(stream_, output,
                        [self = this->shared_from_this()](const boost::system::error_code& ec,
                                                          size_t) { self->OnWritten(ec); });
    }
  }
  // Work the full pool has not taken holds back further requests.
  if (!reading_ && session_.WantsRead() && parked_.empty() && (Session::kFullDuplex || !writing_)) {
    Read();
  }
  // A connection waiting for its next request gives its read buffer's pages back after a while;
  // over TLS too, since the TLS stream reads nothing into the buffer until a whole record has
  // come, so a cancelled wait leaves it empty.
  if (reading_ && session_.Idle()) deadlines_.Arm(kPagesDeadline, kKeepBufferWhileIdle, *this);
  ArmSessionDeadline();
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::ArmSessionDeadline() {
  SessionDeadline deadline = session_.Deadline();
  if (deadline.kind == SessionDeadline::Kind::kNone) return deadlines_.Cancel(kSessionDeadline);
  deadlines_.ArmAt(kSessionDeadline, deadline.at, *this);
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::Read() {
  reading_ = true;
  waiting_space_ = session_.ReadSpace();
  ReadIntoWaitingSpace();
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::ReadIntoWaitingSpace() {
  stream_.async_read_some(waiting_space_, [self = this->shared_from_this()](
                                              const boost::system::error_code& ec, size_t n) {
    if (std::exchange(self->dropping_pages_, false) && ec == asio::error::operation_aborted &&
        !self->closed_ && !self->closing_) {
      // The read was cancelled before it received anything, so no byte goes with the pages.
      DropPages(self->waiting_space_);
      return self->ReadIntoWaitingSpace();
    }
    self->OnRead(ec, n);
  });
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::OnIdleLong() {
  if (!reading_ || !session_.Idle() || closed_ || closing_) return;  // not the linger's read
  // The pages cannot be dropped under the pending read, which may have received bytes whose
  // completion is still queued: it is cancelled first, and only a read that got nothing ends
  // aborted. It is the only operation pending while the connection waits for a request.
  dropping_pages_ = true;
  boost::system::error_code ignored;
  Socket().cancel(ignored);
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::OnRead(const boost::system::error_code& ec, size_t n) {
  reading_ = false;
  deadlines_.Cancel(kPagesDeadline);
  // The read the close cancelled, or one that got bytes meanwhile (they are dropped).
  if (closing_ && !closed_ && (!ec || ec == asio::error::operation_aborted)) {
    return ContinueClose();
  }
  // An error means the peer closed or the connection failed: no one is left to answer.
  if (ec || closed_) return Abort();
  session_.Received(n, SessionClock::now());
  Pump();
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::OnWritten(const boost::system::error_code& ec) {
  writing_ = false;
  deadlines_.Cancel(kSocketDeadline);
  if (ec || closed_) return Abort();
  session_.Written(SessionClock::now());
  Pump();
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::OnDeadline(size_t which) {
  if (closed_) return;
  switch (which) {
    case kSessionDeadline:
      session_.Expire(SessionClock::now());
      return Pump();
    case kPagesDeadline:
      return OnIdleLong();
    default:
      return Abort();
  }
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::CloseGracefully() {
  closing_ = true;
  deadlines_.Cancel(kSessionDeadline);
  deadlines_.Cancel(kPagesDeadline);
  deadlines_.Arm(kSocketDeadline, kLingerTime, *this);
  // A pending read is cancelled first: its completion goes on with the close (OnRead).
  if (reading_) {
    boost::system::error_code ignored;
    Socket().cancel(ignored);
    return;
  }
  ContinueClose();
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::ContinueClose() {
  if constexpr (kTls) {
    if (!close_notify_sent_) {
      close_notify_sent_ = true;
      stream_.async_shutdown(
          [self = this->shared_from_this()](const boost::system::error_code& ec) {
            if (ec || self->closed_) return self->Abort();
            self->ContinueClose();
          });
      return;
    }
  }
  boost::system::error_code ignored;
  Socket().shutdown(asio::socket_base::shutdown_send, ignored);
  Drain();
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::Drain() {
  reading_ = true;
  stream_.async_read_some(session_.ReadSpace(), [self = this->shared_from_this()](
                                                    const boost::system::error_code& ec, size_t) {
    self->reading_ = false;
    if (ec) return self->Abort();
    self->Drain();
  });
}

template <class Session, class Stream>
void ConnectionPump<Session, Stream>::Abort() {
  if (closed_) return;
  closed_ = true;
  deadlines_.CancelAll();
  parked_.clear();  // each holds this connection; the caller holds it too
  boost::system::error_code ignored;
  Socket().close(ignored);
  slot_.Release();
  Leave();
}

template class ConnectionPump<Http1Session, PlainStream>;
template class ConnectionPump<Http1Session, TlsStream>;
template class ConnectionPump<H2Wire, TlsStream>;

}  // namespace tandor::http
