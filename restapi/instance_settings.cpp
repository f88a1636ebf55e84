#include "restapi/instance_settings.h"

#include <algorithm>
#include <utility>

#include "openapi/serve_error.h"
#include "restapi/server.h"

namespace tandor::restapi {

namespace {

using std::chrono::nanoseconds;

// A zero or empty value means "not set", so it cannot override: a TLSReadTimeout of 0 with a
// ReadTimeout of 30s gives 30s.
template <class T>
T OrElse(const T& value, const T& fallback) {
  return value == T{} ? fallback : value;
}

http::ServerSettings Common(const Server& o) {
  http::ServerSettings s;
  s.handler = o.handler;
  s.write_error = openapi::WriteServerError;
  s.max_header_bytes = o.MaxHeaderSize;
  s.idle_timeout = std::max(o.CleanupTimeout, nanoseconds::zero());
  s.request_memory = o.request_memory;
  return s;
}

http::ServerSettings Tcp(const Server& o, nanoseconds read, nanoseconds write,
                         nanoseconds keep_alive) {
  http::ServerSettings s = Common(o);
  s.read_timeout = read;
  s.write_timeout = write;
  // Only the sign of the duration counts here: any positive value turns reuse on.
  s.keep_alive = keep_alive > nanoseconds::zero();
  return s;
}

// The engine settings with what the runtime adds to every instance.
http::InstanceConfig Config(const Server& o, http::ServerSettings engine) {
  http::InstanceConfig config(std::move(engine));
  config.pool = o.pool;
  return config;
}

}  // namespace

TlsFallbacks ResolveTlsFallbacks(const Server& o) {
  return {OrElse(o.TLSHost, o.Host), OrElse(o.TLSListenLimit, o.ListenLimit),
          OrElse(o.TLSKeepAlive, o.KeepAlive), OrElse(o.TLSReadTimeout, o.ReadTimeout),
          OrElse(o.TLSWriteTimeout, o.WriteTimeout)};
}

std::vector<InstanceSettings> ResolveInstances(const Server& o) {
  std::vector<InstanceSettings> instances;
  // A Unix socket's peer is local: no read or write timeout, and connections are always reused.
  if (o.hasScheme("unix"))
    instances.push_back({"unix", &Server::domainSocketL, 0, Config(o, Common(o))});
  if (o.hasScheme("http")) {
    instances.push_back({"http", &Server::httpServerL, o.ListenLimit,
                         Config(o, Tcp(o, o.ReadTimeout, o.WriteTimeout, o.KeepAlive))});
  }
  if (o.hasScheme("https")) {
    TlsFallbacks tls = ResolveTlsFallbacks(o);
    instances.push_back({"https", &Server::httpsServerL, tls.listen_limit,
                         Config(o, Tcp(o, tls.read_timeout, tls.write_timeout, tls.keep_alive))});
  }
  return instances;
}

}  // namespace tandor::restapi
