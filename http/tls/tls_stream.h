#pragma once

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tandor::http {

// A TLS server stream in which OpenSSL reads and writes the socket itself, non-blocking,
// and the loop only waits for the socket to be ready. A stream that feeds OpenSSL through
// memory buffers holds four record-sized buffers (about 70 kB) for its whole life; this one holds
// none of its own, and with the context's SSL_MODE_RELEASE_BUFFERS an idle connection keeps only
// OpenSSL's per-connection state. It offers what the connections use of an asynchronous
// stream: handshake, read_some, write_some, shutdown, on the socket's executor, and the ends
// of the connection below TLS (cancel, half-close, close).
class TlsStream {
 public:
  using Socket = boost::asio::generic::stream_protocol::socket;
  using executor_type = Socket::executor_type;

  TlsStream(Socket socket, boost::asio::ssl::context& context);
  TlsStream(TlsStream&& other) noexcept;
  TlsStream& operator=(TlsStream&&) = delete;
  ~TlsStream();

  executor_type get_executor() { return socket_.get_executor(); }
  Socket& next_layer() { return socket_; }

  template <class Handler>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type, Handler&& handler) {
    return Start<false>([this](boost::system::error_code& ec, size_t&) { return Handshake(ec); },
                        std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return Start<true>(
        [this, buffers](boost::system::error_code& ec, size_t& n) {
          return Read(FirstNonEmpty(boost::asio::buffer_sequence_begin(buffers),
                                    boost::asio::buffer_sequence_end(buffers)),
                      n, ec);
        },
        std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return Start<true>(
        [this, buffers](boost::system::error_code& ec, size_t& n) {
          // Small pieces (a response head and its body) go out as one record and one send. A
          // retry gathers the same bytes again, as OpenSSL requires.
          std::array<char, kGatherSize> gathered;
          return Write(Gather(buffers, gathered), n, ec);
        },
        std::forward<Handler>(handler));
  }

  // The protocol ALPN selected, and the subject of the client's certificate (empty: none);
  // known once the handshake is done.
  std::string_view NegotiatedProtocol() const;
  std::string ClientSubject() const;

  // Ends the pending operations with operation_aborted; the connection stays open.
  void Cancel();
  // Shuts the socket's sending side (after the close_notify, if any); input stays readable.
  void ShutdownSend();
  void Close();

  // Sends the close_notify alert; does not wait for the peer's (many peers never send one).
  template <class Handler>
  auto async_shutdown(Handler&& handler) {
    return Start<false>([this](boost::system::error_code& ec, size_t&) { return Shutdown(ec); },
                        std::forward<Handler>(handler));
  }

 private:
  // What an attempt of OpenSSL came to: finished (with or without an error), or waiting
  // for the socket to become readable or writable.
  enum class Step { kDone, kWantRead, kWantWrite };
  static constexpr size_t kGatherSize = 16384;

  Step Handshake(boost::system::error_code& ec);
  Step Read(boost::asio::mutable_buffer buffer, size_t& n, boost::system::error_code& ec);
  Step Write(boost::asio::const_buffer buffer, size_t& n, boost::system::error_code& ec);
  Step Shutdown(boost::system::error_code& ec);
  // Classifies a failed call of OpenSSL (its return value ret) and clears its error queue.
  Step Judge(int ret, boost::system::error_code& ec);

  template <class Iterator, class Buffer = std::decay_t<decltype(*std::declval<Iterator>())>>
  static Buffer FirstNonEmpty(Iterator begin, Iterator end) {
    for (Iterator it = begin; it != end; ++it) {
      if (Buffer(*it).size() > 0) return *it;
    }
    return Buffer();
  }

  template <class Buffers>
  static boost::asio::const_buffer Gather(const Buffers& buffers,
                                          std::array<char, kGatherSize>& space) {
    auto begin = boost::asio::buffer_sequence_begin(buffers);
    auto end = boost::asio::buffer_sequence_end(buffers);
    boost::asio::const_buffer first = FirstNonEmpty(begin, end);
    if (first.size() >= space.size() || std::next(begin) == end) return first;
    size_t used = boost::asio::buffer_copy(boost::asio::buffer(space), buffers);
    return boost::asio::buffer(space.data(), used);
  }

  // Tries the step at once, then again each time the socket is ready, until it is done. The first
  // attempt runs inside the initiating call, so a result found then is posted, never delivered
  // from within that call.
  template <class Attempt, bool kWithSize>
  struct Operation {
    TlsStream& stream;
    Attempt attempt;
    bool first = true;
    bool finished = false;
    boost::system::error_code ec{};
    size_t n = 0;

    template <class Self>
    void operator()(Self& self, boost::system::error_code wait_error = {}) {
      if (!finished && wait_error) {
        ec = wait_error;
        finished = true;
      }
      if (!finished) {
        Step step = attempt(ec, n);
        if (step != Step::kDone) {
          first = false;
          auto wait = step == Step::kWantRead ? Socket::wait_read : Socket::wait_write;
          return stream.socket_.async_wait(wait, std::move(self));
        }
        finished = true;
        if (std::exchange(first, false)) return boost::asio::post(std::move(self));
      }
      if constexpr (kWithSize) {
        self.complete(ec, n);
      } else {
        self.complete(ec);
      }
    }
  };

  template <bool kWithSize, class Attempt, class Handler>
  auto Start(Attempt attempt, Handler&& handler) {
    using Signature = std::conditional_t<kWithSize, void(boost::system::error_code, size_t),
                                         void(boost::system::error_code)>;
    return boost::asio::async_compose<Handler, Signature>(
        Operation<Attempt, kWithSize>{*this, std::move(attempt)}, handler, socket_);
  }

  Socket socket_;
  SSL* ssl_ = nullptr;
};

}  // namespace tandor::http
