#pragma once

#include <atomic>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <functional>
#include <memory>
#include <string>

#include "http/runtime/io_loops.h"
#include "http/runtime/listener.h"

namespace tandor::http {

// A listener over a bound and listening socket of any family. Accepts run on the listeners' loop;
// each accepted socket is bound to the next loop's executor, where its connection then stays.
class SocketListener final : public Listener, public std::enable_shared_from_this<SocketListener> {
 public:
  struct Options {
    std::string network;                             // "tcp" or "unix", for error texts
    std::string address;                             // the bound address as Address() reports it
    std::function<void(int fd)> configure_accepted;  // socket options of accepted connections
    std::string unlink_on_close;                     // a socket file to remove on Close
  };

  // Takes ownership of `fd`, a listening socket of `family`.
  static std::shared_ptr<SocketListener> Adopt(IoRuntime& runtime, int fd, int family, int protocol,
                                               Options options);

  std::string Address() const override { return options_.address; }
  void Close() override;
  void AsyncAccept(AcceptHandler done) override;

 private:
  struct Pending;

  SocketListener(IoRuntime::Loops& loops, int fd, Options options);
  // On the listeners' loop: makes the socket on its connection's loop and starts accepting into
  // it. A failure of either fails this accept as ErrorCode::kHandOff and leaves the listener open.
  void StartAccept(AcceptHandler done);
  void OnAccepted(const boost::system::error_code& ec, Pending& pending);

  IoRuntime::Loops& loops_;
  boost::asio::basic_socket_acceptor<boost::asio::generic::stream_protocol> acceptor_;
  Options options_;
  const int fd_;  // owned by acceptor_; kept to stop listening from any thread
  std::atomic<bool> closed_{false};
};

}  // namespace tandor::http
