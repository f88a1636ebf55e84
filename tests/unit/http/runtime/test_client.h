#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "http/runtime/io_runtime.h"
#include "http/runtime/listener.h"
#include "http/runtime/server_instance.h"

namespace tandor::http::testing {

// Loops of a test's own runtime: more than one, so connections of one test run on different
// threads as they do on a server with several cores.
inline constexpr unsigned kTestLoops = 2;

struct Response {
  std::string status_line;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& name) const;
};

// A blocking client on a real socket; every read gives up after a few seconds.
class Client {
 public:
  // "host:port", "[v6]:port", or a path for a Unix socket.
  explicit Client(const std::string& address);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // One response; the body is read by its Content-Length, none for HEAD when `head` is set.
  std::optional<Response> Read(bool head = false);
  // Everything until the peer closes (or the read timeout passes).
  std::string ReadToEnd();
  // True when the peer closes within `within`; false when data arrives or it stays open.
  bool ClosedWithin(std::chrono::milliseconds within);

 private:
  bool Fill();
  int fd_ = -1;
  std::string pending_;
};

// One server instance serving a listener, shut down when it goes out of scope.
class RunningServer {
 public:
  RunningServer(IoRuntime& runtime, InstanceConfig config, ListenerPtr listener);
  ~RunningServer();

  ServerInstance& server() { return server_; }
  const std::string& address() const { return address_; }
  // Ends serving with a graceful shutdown and returns its result, once Serve has reported its end.
  Result<void> Shutdown(std::chrono::milliseconds within);
  const Error& serve_result() const { return serve_result_; }

 private:
  ServerInstance server_;
  std::string address_;
  std::promise<Error> ended_;
  Error serve_result_;
  bool shut_down_ = false;
};

// A TCP listener on 127.0.0.1 with a system-chosen port.
ListenerPtr LoopbackListener(IoRuntime& runtime);

// A handler that echoes method, path, body and selected request facts.
HandlerPtr EchoHandler();

namespace detail {

inline constexpr int kReadTimeoutMs = 5000;

inline std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline int ConnectTo(const std::string& address) {
  if (address.find(':') == std::string::npos) {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::strncpy(un.sun_path, address.c_str(), sizeof(un.sun_path) - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof(un)) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  size_t colon = address.rfind(':');
  std::string host = address.substr(0, colon);
  int port = std::stoi(address.substr(colon + 1));
  sockaddr_storage storage{};
  socklen_t length;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(1, host.size() - 2);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &in->sin_addr);
    length = sizeof(sockaddr_in);
  }
  int fd = socket(storage.ss_family, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace detail

inline std::string Response::Header(const std::string& name) const {
  auto it = headers.find(detail::Lower(name));
  return it == headers.end() ? "" : it->second;
}

inline Client::Client(const std::string& address) : fd_(detail::ConnectTo(address)) {}

inline Client::~Client() {
  if (fd_ >= 0) close(fd_);
}

inline bool Client::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

inline bool Client::Fill() {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, detail::kReadTimeoutMs) <= 0) return false;
  char buffer[65536];
  ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<size_t>(n));
  return true;
}

inline std::optional<Response> Client::Read(bool head) {
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return std::nullopt;
  }
  Response r;
  std::string header = pending_.substr(0, end);
  pending_.erase(0, end + 4);
  size_t line_end = header.find("\r\n");
  r.status_line = header.substr(0, line_end);
  while (line_end != std::string::npos) {
    size_t start = line_end + 2;
    line_end = header.find("\r\n", start);
    std::string line =
        header.substr(start, line_end == std::string::npos ? line_end : line_end - start);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t value = line.find_first_not_of(' ', colon + 1);
    r.headers[detail::Lower(line.substr(0, colon))] =
        value == std::string::npos ? "" : line.substr(value);
  }
  if (head) return r;
  std::string length = r.Header("Content-Length");
  if (length.empty()) {
    // Delimited by the close of the connection.
    while (Fill()) {
    }
    r.body = std::move(pending_);
    pending_.clear();
    return r;
  }
  size_t want = std::stoul(length);
  while (pending_.size() < want) {
    if (!Fill()) return std::nullopt;
  }
  r.body = pending_.substr(0, want);
  pending_.erase(0, want);
  return r;
}

inline std::string Client::ReadToEnd() {
  while (Fill()) {
  }
  return std::exchange(pending_, "");
}

inline bool Client::ClosedWithin(std::chrono::milliseconds within) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
  char c;
  return recv(fd_, &c, 1, MSG_PEEK) == 0;
}

inline RunningServer::RunningServer(IoRuntime& runtime, InstanceConfig config, ListenerPtr listener)
    : server_(runtime, std::move(config)), address_(listener->Address()) {
  server_.Serve(listener, [this](Error ended) { ended_.set_value(std::move(ended)); });
}

inline RunningServer::~RunningServer() {
  if (!shut_down_) (void)Shutdown(std::chrono::milliseconds(3000));
}

inline Result<void> RunningServer::Shutdown(std::chrono::milliseconds within) {
  shut_down_ = true;
  Result<void> status = server_.Shutdown(DeadlineAfter(within));
  serve_result_ = ended_.get_future().get();
  return status;
}

inline ListenerPtr LoopbackListener(IoRuntime& runtime) {
  return *ListenTcp(runtime, "127.0.0.1:0");
}

inline HandlerPtr EchoHandler() {
  return MakeHandler([](ResponseWriter& w, Request& r) {
    w.Header().Set("Content-Type", "text/plain");
    w.Header().Set("X-Method", r.method);
    w.Header().Set("X-Path", r.path);
    w.Header().Set("X-Target", r.target);
    w.Header().Set("X-Version", std::to_string(r.version));
    w.Header().Set("X-Content-Length", std::to_string(r.content_length));
    w.Header().Set("X-Remote", r.remote_address);
    w.Header().Set("X-Body-Size", std::to_string(r.body.size()));
    w.Write(r.body.empty() ? "hello" : r.body);
  });
}

}  // namespace tandor::http::testing
