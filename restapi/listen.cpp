#include <algorithm>
#include <charconv>

#include "restapi/server.h"

namespace tandor::restapi {

namespace {

std::string JoinHostPort(const std::string& host, int64_t port) {
  std::string port_text = std::to_string(port);
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port_text;
  return host + ":" + port_text;
}

// Splits a bound address ("127.0.0.1:8080", "[::1]:8080") into its numeric host and port.
void SplitHostPort(const std::string& address, std::string& host, int64_t& port) {
  size_t colon = address.rfind(':');
  host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string_view digits = std::string_view(address).substr(colon + 1);
  port = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), port);
}

// Opens a TCP listener on host and port and writes the bound address back into them.
std::string OpenTcp(http::IoRuntime& runtime, std::string& host, int64_t& port,
                    http::ListenerPtr& out) {
  http::ListenResult result = http::ListenTcp(runtime, JoinHostPort(host, port));
  if (!result) return result.error;
  SplitHostPort(result.listener->Address(), host, port);
  out = std::move(result.listener);
  return {};
}

}  // namespace

bool Server::hasScheme(std::string_view scheme) const {
  const std::vector<std::string>& schemes =
      EnabledListeners.empty() ? defaultSchemes : EnabledListeners;
  return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

std::string Server::Listen() {
  if (hasListeners) return {};
  if (runtime == nullptr) return "can't listen, as no event loop is set";

  if (hasScheme("https")) {
    // Filled before anything opens, so TLSHost takes the host as configured, not as bound.
    if (TLSHost.empty()) TLSHost = Host;
    if (TLSListenLimit == 0) TLSListenLimit = ListenLimit;
    if (TLSKeepAlive == std::chrono::nanoseconds::zero()) TLSKeepAlive = KeepAlive;
    if (TLSReadTimeout == std::chrono::nanoseconds::zero()) TLSReadTimeout = ReadTimeout;
    if (TLSWriteTimeout == std::chrono::nanoseconds::zero()) TLSWriteTimeout = WriteTimeout;
  }
  if (hasScheme("unix")) {
    http::ListenResult result = http::ListenUnix(*runtime, SocketPath);
    if (!result) return result.error;
    domainSocketL = std::move(result.listener);
  }
  if (hasScheme("http")) {
    if (std::string error = OpenTcp(*runtime, Host, Port, httpServerL); !error.empty())
      return error;
  }
  if (hasScheme("https")) {
    if (std::string error = OpenTcp(*runtime, TLSHost, TLSPort, httpsServerL); !error.empty())
      return error;
  }
  hasListeners = true;
  return {};
}

Server::ListenerResult Server::UnixListener() { return Opened(domainSocketL); }
Server::ListenerResult Server::HTTPListener() { return Opened(httpServerL); }
Server::ListenerResult Server::TLSListener() { return Opened(httpsServerL); }

Server::ListenerResult Server::Opened(const http::ListenerPtr& listener) {
  if (!hasListeners) {
    if (std::string error = Listen(); !error.empty()) return {nullptr, error};
  }
  return {listener, {}};
}

}  // namespace tandor::restapi
