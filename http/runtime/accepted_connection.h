#pragma once

#include <boost/asio/generic/stream_protocol.hpp>
#include <functional>
#include <string>
#include <utility>

#include "http/runtime/listener.h"

namespace tandor::http {

// Gives a held resource back exactly once: when released or destroyed, whichever comes first.
class Lease {
 public:
  Lease() = default;
  explicit Lease(std::function<void()> release) : release_(std::move(release)) {}
  Lease(Lease&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  Lease& operator=(Lease&& other) noexcept {
    if (this != &other) {
      Release();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { Release(); }

  void Release() {
    if (auto release = std::exchange(release_, nullptr)) release();
  }

 private:
  std::function<void()> release_;
};

struct AcceptedConnection {
  // Bound to the executor of the loop the connection runs on; one thread runs that loop, so the
  // connection's handlers never run concurrently.
  boost::asio::generic::stream_protocol::socket socket;
  std::string remote_address;  // "ip:port", "[v6]:port", or "@" for Unix clients
  Lease slot;                  // the connection limiter's slot, if any
};

}  // namespace tandor::http
