/*
 * Turns an address string into a listening TCP socket and hands it to a SocketListener. The text
 * is split, its host is resolved to a single socket address, and that address is bound and
 * listened on; a failure in any of these steps returns an error naming the step. An empty host
 * tries a dual-stack IPv6 socket first and falls back to IPv4. The address is read back after
 * binding, so port 0 is reported as the port the kernel picked.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "http/api/system_error.h"
#include "http/runtime/host_port.h"
#include "http/runtime/listener.h"
#include "http/runtime/net_text.h"
#include "http/runtime/socket_listener.h"

namespace tandor::http {

namespace {

constexpr int kKeepAlivePeriodSeconds = 15;

struct Resolved {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

Result<Resolved> ResolveHost(const HostPort& hp) {
  Resolved out;
  auto set_v4 = [&](in_addr address) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
    in->sin_family = AF_INET;
    in->sin_addr = address;
    in->sin_port = htons(hp.port);
    out.length = sizeof(sockaddr_in);
  };
  auto set_v6 = [&](const in6_addr& address, uint32_t scope) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = address;
    in6->sin6_scope_id = scope;
    in6->sin6_port = htons(hp.port);
    out.length = sizeof(sockaddr_in6);
  };
  // No lookup for an empty host: the IPv6 wildcard stands for it until the socket is opened.
  if (hp.host.empty()) {
    set_v6(in6addr_any, 0);
    return out;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(hp.host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means that the real reason is in errno.
    std::string why = rc == EAI_SYSTEM ? ErrnoText(errno) : SystemText(gai_strerror(rc));
    return Error{ErrorCode::kLookup, "listen tcp: lookup " + hp.host + ": " + why};
  }
  const addrinfo* chosen = nullptr;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      chosen = ai;
      break;
    }
    if (ai->ai_family == AF_INET6 && chosen == nullptr) chosen = ai;
  }
  if (chosen != nullptr && chosen->ai_family == AF_INET) {
    set_v4(reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr);
  } else if (chosen != nullptr) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr);
    set_v6(in6->sin6_addr, in6->sin6_scope_id);
  }
  // chosen points into this list, so its address is copied into out before the list is freed.
  freeaddrinfo(list);
  if (chosen == nullptr) {
    return Error{ErrorCode::kLookup,
                 "listen tcp: lookup " + hp.host + ": no suitable address found"};
  }
  return out;
}

// Small writes go out without waiting to be merged, and a silent peer is probed after 15 idle
// seconds, then every 15 seconds. Setting these is best effort: a refused option does not stop the
// others.
void ConfigureAccepted(int fd) {
  int on = 1;
  int period = kKeepAlivePeriodSeconds;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof(period));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof(period));
}

// Opens, binds and listens: the listening socket, or the errno and the call that failed
// ("bind: address already in use"); on failure the socket is closed.
Result<int> OpenListening(const sockaddr_storage& address, socklen_t length, bool dual_stack) {
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return SystemError(errno, "socket");
  int on = 1;
  // Lets a restarted server bind its port while old connections still linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (dual_stack) {
    int off = 0;
    // The default for IPV6_V6ONLY is a system setting, so it is cleared explicitly, and before
    // bind, after which it can no longer change.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  }
  const char* call = "bind";
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    call = "listen";
    if (::listen(fd, SOMAXCONN) == 0) return fd;
  }
  // Saved first, because close may overwrite errno.
  int saved = errno;
  ::close(fd);
  return SystemError(saved, call);
}

}  // namespace

ListenResult ListenTcp(IoRuntime& runtime, const std::string& address) {
  Result<HostPort> parsed = SplitHostPort(address);
  if (!parsed) return std::move(parsed).error().In("listen tcp");
  const HostPort& hp = *parsed;
  Result<Resolved> resolved = ResolveHost(hp);
  if (!resolved) return std::move(resolved).error();

  bool all_interfaces = hp.host.empty();
  Result<int> opened = OpenListening(resolved->storage, resolved->length, all_interfaces);
  // Only a missing address family leads to a second attempt; a port already in use, for example,
  // is reported as it is.
  if (!opened && all_interfaces && opened.error().code == std::errc::address_family_not_supported) {
    // No IPv6 on this host: all interfaces means all IPv4 interfaces.
    resolved->storage = {};
    auto* in = reinterpret_cast<sockaddr_in*>(&resolved->storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(hp.port);
    resolved->length = sizeof(sockaddr_in);
    opened = OpenListening(resolved->storage, resolved->length, false);
  }
  if (!opened) {
    std::string context = "listen tcp ";
    // An empty host is shown as it was given, as in "listen tcp :8080", whichever wildcard was
    // tried last.
    if (all_interfaces) {
      context.append(":").append(std::to_string(hp.port));
    } else {
      context.append(
          FormatSockaddr(reinterpret_cast<const sockaddr*>(&resolved->storage), resolved->length));
    }
    return std::move(opened).error().In(context);
  }

  sockaddr_storage bound{};
  socklen_t bound_length = sizeof(bound);
  getsockname(*opened, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  SocketListener::Options options;
  options.network = "tcp";
  options.address = FormatSockaddr(reinterpret_cast<const sockaddr*>(&bound), bound_length);
  options.configure_accepted = ConfigureAccepted;
  // The family is taken from the bound address, since the fallback may have changed it from IPv6
  // to IPv4.
  return ListenerPtr(
      SocketListener::Adopt(runtime, *opened, bound.ss_family, IPPROTO_TCP, std::move(options)));
}

}  // namespace tandor::http
