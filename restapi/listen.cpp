/*
 * Opens the listeners of the enabled schemes and hands them out. Listen fills the listener fields
 * in the order unix, http, https and writes bound TCP addresses back into the options. The
 * accessors go through Opened, which calls Listen when hasListeners is not yet set.
 */
#include <algorithm>

#include "http/runtime/host_port.h"
#include "restapi/instance_settings.h"
#include "restapi/server.h"

namespace tandor::restapi {

namespace {

// Opens a TCP listener on host and port and writes the bound address back into them.
http::Result<void> OpenTcp(http::IoRuntime& runtime, std::string& host, int64_t& port,
                           http::ListenerPtr& out) {
  http::ListenResult listener = http::ListenTcp(runtime, http::JoinHostPort(host, port));
  if (!listener) return std::move(listener).error();
  out = std::move(*listener);
  // When port 0 was asked for, the system picks a free port, and the bound address is where its
  // number is found.
  http::Result<http::HostPort> bound = http::SplitHostPort(out->Address());
  if (!bound) return std::move(bound).error();
  host = std::move(bound->host);
  port = bound->port;
  return {};
}

}  // namespace

// A non-empty EnabledListeners replaces the defaults entirely: with just "https" in it, "http" is
// off even if defaultSchemes has it.
bool Server::hasScheme(std::string_view scheme) const {
  const std::vector<std::string>& schemes =
      EnabledListeners.empty() ? defaultSchemes : EnabledListeners;
  return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

http::Result<void> Server::Listen() {
  if (hasListeners) return {};
  if (runtime == nullptr) {
    return http::Error{http::ErrorCode::kNotConfigured, "can't listen, as no event loop is set"};
  }

  if (hasScheme("https")) {
    // Stored before anything opens, so TLSHost takes the host as configured, not as bound.
    TlsFallbacks tls = ResolveTlsFallbacks(*this);
    TLSHost = std::move(tls.host);
    TLSListenLimit = tls.listen_limit;
    TLSKeepAlive = tls.keep_alive;
    TLSReadTimeout = tls.read_timeout;
    TLSWriteTimeout = tls.write_timeout;
  }
  if (hasScheme("unix")) {
    http::ListenResult listener = http::ListenUnix(*runtime, SocketPath);
    if (!listener) return std::move(listener).error();
    domainSocketL = std::move(*listener);
  }
  if (hasScheme("http")) {
    if (auto opened = OpenTcp(*runtime, Host, Port, httpServerL); !opened) return opened;
  }
  if (hasScheme("https")) {
    // TLSPort is used as configured; unlike the host, it has no fallback to its plain counterpart.
    if (auto opened = OpenTcp(*runtime, TLSHost, TLSPort, httpsServerL); !opened) return opened;
  }
  // Set only after every enabled scheme has opened, so after a failure the next call starts from
  // the beginning.
  hasListeners = true;
  return {};
}

http::Result<http::ListenerPtr> Server::UnixListener() { return Opened(domainSocketL); }
http::Result<http::ListenerPtr> Server::HTTPListener() { return Opened(httpServerL); }
http::Result<http::ListenerPtr> Server::TLSListener() { return Opened(httpsServerL); }

// The parameter must stay a reference to the field: Listen assigns that field, and a copy taken
// before the call would miss the new listener.
http::Result<http::ListenerPtr> Server::Opened(const http::ListenerPtr& listener) {
  if (!hasListeners) {
    if (auto listened = Listen(); !listened) return std::move(listened).error();
  }
  return listener;
}

}  // namespace tandor::restapi
