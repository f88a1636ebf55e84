#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tandor::http::fake {

// The peer's side of a fake connection: the bytes it sends (then the end of the stream), what it
// received, and which I/O step fails (Beast's fail_count: steps count from 0, and every read,
// write, handshake and shutdown is one).
struct Peer {
  std::string input;
  size_t read = 0;
  std::string output;
  int fail_at = -1;  // below 0: none fails
  int steps = 0;
  bool failed = false;
  // Read on the pool's threads too, by the deferred work of a test's handler.
  std::atomic<bool> closed = false;
  // When set, the end of the input is not the end of the stream: a read then waits, as on a
  // socket whose client waits for its answer, until these bytes have been written to the peer
  // (it then ends the stream), or the stream is cancelled or closed.
  std::string open_until;
  bool shut_send = false;
  int cancels = 0;

  // Counts one step; true when it is the one to fail.
  bool Fails() {
    if (steps++ != fail_at) return false;
    failed = true;
    return true;
  }
};

// A stream over a Peer, in memory: every operation completes at once (posted, as Asio does),
// but a read at the end of a kept-open input, which waits for Cancel or Close; none after Close.
// With kTls it also has the handshake, the close_notify and ALPN's choice.
template <bool kTls>
class Stream {
 public:
  using executor_type = boost::asio::any_io_executor;

  Stream(executor_type executor, std::shared_ptr<Peer> peer, std::string alpn = "")
      : executor_(std::move(executor)), peer_(std::move(peer)), alpn_(std::move(alpn)) {}

  executor_type get_executor() { return executor_; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    boost::system::error_code ec = Step();
    size_t n = 0;
    if (!ec && peer_->read == peer_->input.size() && !peer_->open_until.empty() &&
        peer_->output.find(peer_->open_until) == std::string::npos) {
      waiting_read_ = std::forward<Handler>(handler);
      return;
    }
    if (!ec && peer_->read == peer_->input.size()) ec = boost::asio::error::eof;
    if (!ec) {
      n = boost::asio::buffer_copy(buffers, boost::asio::buffer(peer_->input) + peer_->read);
      peer_->read += n;
    }
    Complete(std::forward<Handler>(handler), ec, n);
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    boost::system::error_code ec = Step();
    size_t n = 0;
    if (!ec) {
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers); ++it) {
        boost::asio::const_buffer b = *it;
        peer_->output.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      if (waiting_read_ && peer_->output.find(peer_->open_until) != std::string::npos) {
        Complete(std::exchange(waiting_read_, nullptr),
                 boost::system::error_code(boost::asio::error::eof), size_t{0});
      }
    }
    Complete(std::forward<Handler>(handler), ec, n);
  }

  template <class Handler>
  requires kTls void async_handshake(boost::asio::ssl::stream_base::handshake_type,
                                     Handler&& handler) {
    Complete(std::forward<Handler>(handler), Step());
  }
  template <class Handler>
  requires kTls void async_shutdown(Handler&& handler) {
    Complete(std::forward<Handler>(handler), Step());
  }
  std::string_view NegotiatedProtocol() const requires kTls { return alpn_; }
  std::string ClientSubject() const requires kTls { return ""; }

  void Cancel() {
    ++peer_->cancels;
    EndWaitingRead();
  }
  void ShutdownSend() { peer_->shut_send = true; }
  void Close() {
    peer_->closed = true;
    EndWaitingRead();
  }

 private:
  boost::system::error_code Step() {
    if (peer_->closed) return boost::asio::error::bad_descriptor;
    if (peer_->Fails()) {
      return kTls ? boost::system::error_code(boost::asio::ssl::error::stream_truncated)
                  : boost::system::error_code(boost::asio::error::connection_reset);
    }
    return {};
  }

  template <class Handler, class... Args>
  void Complete(Handler&& handler, Args... args) {
    boost::asio::post(executor_, [h = std::forward<Handler>(handler), args...]() mutable {
      std::move(h)(args...);
    });
  }

  // A read that waits (keep_open) ends aborted, as a cancelled socket read does.
  void EndWaitingRead() {
    if (!waiting_read_) return;
    Complete(std::exchange(waiting_read_, nullptr),
             boost::system::error_code(boost::asio::error::operation_aborted), size_t{0});
  }

  executor_type executor_;
  std::shared_ptr<Peer> peer_;
  std::string alpn_;
  std::function<void(boost::system::error_code, size_t)> waiting_read_;
};

}  // namespace tandor::http::fake
