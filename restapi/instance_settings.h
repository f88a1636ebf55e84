#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "http/runtime/instance_config.h"
#include "http/runtime/listener.h"

namespace tandor::restapi {

struct Server;

// The HTTPS options, each empty or zero one taken from its plain counterpart.
struct TlsFallbacks {
  std::string host;
  int64_t listen_limit = 0;
  std::chrono::nanoseconds keep_alive{};
  std::chrono::nanoseconds read_timeout{};
  std::chrono::nanoseconds write_timeout{};
};

TlsFallbacks ResolveTlsFallbacks(const Server& options);

// One server instance as the options configure it.
struct InstanceSettings {
  std::string scheme;                             // "unix", "http" or "https"
  http::ListenerPtr Server::*listener = nullptr;  // the field that holds its listener
  int64_t listen_limit = 0;                       // connections served at once, when above 0
  // Without the TLS configuration: that is read from files when serving starts.
  http::InstanceConfig config;
};

// The instance of each enabled scheme, in the order unix, http, https. Reads only `options`,
// so it is the one place where an option becomes an instance's setting.
std::vector<InstanceSettings> ResolveInstances(const Server& options);

}  // namespace tandor::restapi
