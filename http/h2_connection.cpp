#include "http/h2_connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <string_view>

namespace tandor::http {

namespace asio = boost::asio;

namespace {
constexpr auto kLingerTime = std::chrono::milliseconds(500);
}  // namespace

H2Connection::H2Connection(std::shared_ptr<ServerCore> core, TlsStream stream, std::string remote,
                           Lease slot)
    : core_(std::move(core)),
      stream_(std::move(stream)),
      remote_(std::move(remote)),
      slot_(std::move(slot)),
      session_(core_->settings.handler, remote_, core_->settings.max_header_bytes),
      deadlines_(stream_.get_executor()) {}

H2Connection::~H2Connection() { core_->Remove(this); }

void H2Connection::Start() {
  core_->Add(shared_from_this());
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Pump(); });
}

void H2Connection::BeginShutdown() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->closed_) return;
    self->StartShutdown();
  });
}

void H2Connection::StartShutdown() {
  session_.Shutdown();
  deadlines_.Arm(kFinalGoawayDeadline, H2Session::kShutdownAckWait, *this);
  Pump();
}

void H2Connection::Pump() {
  if (closed_ || closing_) return;
  if (!failed_) {
    std::string error = session_.TakeOutput(pending_);
    if (!error.empty()) failed_ = true;
  }
  if (!write_in_flight_ && !pending_.empty()) {
    write_in_flight_ = true;
    writing_.swap(pending_);
    pending_.clear();
    deadlines_.Arm(kWriteDeadline, core_->settings.write_timeout, *this);
    asio::async_write(stream_, asio::buffer(writing_),
                      [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                        self->OnWritten(ec);
                      });
  }
  if (write_in_flight_) return;  // closing waits until everything queued has gone out
  if (failed_ || session_.Done()) return CloseGracefully();
  if (!reading_ && session_.WantsRead()) {
    reading_ = true;
    stream_.async_read_some(asio::buffer(read_buffer_),
                            [self = shared_from_this()](const boost::system::error_code& ec,
                                                        size_t n) { self->OnRead(ec, n); });
  }
  WatchIdle();
}

void H2Connection::OnRead(const boost::system::error_code& ec, size_t n) {
  reading_ = false;
  if (closed_) return;
  if (ec) return Abort();  // the peer closed or the connection failed: no one is left to answer
  std::string error = session_.Receive(std::string_view(read_buffer_.data(), n));
  if (!error.empty()) {
    // The engine may still hold a GOAWAY that tells the peer why.
    (void)session_.TakeOutput(pending_);
    failed_ = true;
  }
  Pump();
}

void H2Connection::OnWritten(const boost::system::error_code& ec) {
  write_in_flight_ = false;
  deadlines_.Cancel(kWriteDeadline);
  writing_.clear();
  if (ec) return Abort();
  Pump();
}

// A connection without open streams may wait that long for the next one; then it is told to go.
void H2Connection::WatchIdle() {
  if (!session_.Idle()) return deadlines_.Cancel(kIdleDeadline);
  const ServerSettings& s = core_->settings;
  deadlines_.Arm(kIdleDeadline, s.idle_timeout.count() > 0 ? s.idle_timeout : s.read_timeout,
                 *this);
}

void H2Connection::OnDeadline(size_t which) {
  if (which == kWriteDeadline) return Abort();
  if (which == kFinalGoawayDeadline) {
    session_.Shutdown();  // the peer never answered the PING
    return Pump();
  }
  StartShutdown();
}

void H2Connection::CloseGracefully() {
  closing_ = true;
  deadlines_.Cancel(kIdleDeadline);
  deadlines_.Arm(kWriteDeadline, kLingerTime, *this);
  if (reading_) {
    // A TLS close would need a second read beside the pending one; the peer, told by GOAWAY,
    // closes.
    boost::system::error_code ignored;
    stream_.next_layer().shutdown(asio::socket_base::shutdown_send, ignored);
    return;
  }
  stream_.async_shutdown(
      [self = shared_from_this()](const boost::system::error_code&) { self->Abort(); });
}

void H2Connection::Abort() {
  if (closed_) return;
  closed_ = true;
  deadlines_.CancelAll();
  boost::system::error_code ignored;
  stream_.next_layer().close(ignored);
}

}  // namespace tandor::http
