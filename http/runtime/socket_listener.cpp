#include "http/runtime/socket_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "http/api/system_error.h"
#include "http/runtime/accepted_connection.h"
#include "http/runtime/net_text.h"

namespace tandor::http {

namespace asio = boost::asio;
using StreamProtocol = asio::generic::stream_protocol;

SocketListener::SocketListener(IoRuntime::Loops& loops, int fd, Options options)
    : loops_(loops), acceptor_(loops.Listeners()), options_(std::move(options)), fd_(fd) {}

std::shared_ptr<SocketListener> SocketListener::Adopt(IoRuntime& runtime, int fd, int family,
                                                      int protocol, Options options) {
  std::shared_ptr<SocketListener> listener(
      new SocketListener(runtime.loops(), fd, std::move(options)));
  listener->acceptor_.assign(StreamProtocol(family, protocol), fd);
  return listener;
}

void SocketListener::Close() {
  if (closed_.exchange(true)) return;
  // The file goes at once, so no new client finds the socket after Close returns.
  if (!options_.unlink_on_close.empty()) ::unlink(options_.unlink_on_close.c_str());
  // Stops listening at once, from any thread: the kernel refuses new clients from here on, and
  // the listeners' loop closes the descriptor (and with it a pending accept) soon after.
  ::shutdown(fd_, SHUT_RDWR);
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
  });
}

// An accept in flight: who waits for it, and the socket it fills, made on the loop it will run on.
struct SocketListener::Pending {
  AcceptHandler done;
  std::optional<StreamProtocol::socket> socket;
};

void SocketListener::AsyncAccept(AcceptHandler done) {
  asio::post(acceptor_.get_executor(),
             [self = shared_from_this(), done = std::move(done)]() mutable {
               if (self->closed_ || !self->acceptor_.is_open()) return done(ListenerClosed());
               self->StartAccept(std::move(done));
             });
}

void SocketListener::StartAccept(AcceptHandler done) {
  auto pending = std::make_shared<Pending>(Pending{std::move(done), std::nullopt});
  try {
    pending->socket.emplace(loops_.NextConnectionExecutor());
    acceptor_.async_accept(*pending->socket, [self = shared_from_this(),
                                              pending](const boost::system::error_code& ec) {
      self->OnAccepted(ec, *pending);
    });
  } catch (const std::exception& e) {
    // Nothing was accepted yet, so the accept can simply be tried again.
    pending->done(HandOffError(e, "accept " + options_.network + " " + options_.address));
  }
}

void SocketListener::OnAccepted(const boost::system::error_code& ec, Pending& pending) {
  if (ec) {
    if (closed_ || ec == asio::error::operation_aborted) return pending.done(ListenerClosed());
    return pending.done(SystemError(ec.value(), "accept4")
                            .In("accept " + options_.network + " " + options_.address));
  }
  StreamProtocol::socket& socket = *pending.socket;
  if (options_.configure_accepted) options_.configure_accepted(socket.native_handle());
  boost::system::error_code peer_error;
  auto peer = socket.remote_endpoint(peer_error);
  std::string remote =
      peer_error ? std::string() : FormatSockaddr(peer.data(), static_cast<socklen_t>(peer.size()));
  pending.done(std::make_shared<AcceptedConnection>(
      AcceptedConnection{std::move(socket), std::move(remote), Lease()}));
}

}  // namespace tandor::http
