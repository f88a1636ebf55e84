/*
 * Turns an address such as "localhost:8080" into a listening TCP socket owned by a SocketListener.
 * ListenTcp runs the steps in order: the text is split into host and port, the host is resolved to
 * one socket address, and a socket is opened, bound and put into listening state. Each step
 * reports failure in its result, not by throwing, and the first failure ends the call with a null
 * listener and a text that starts with "listen tcp". An empty host means all interfaces, tried as
 * dual-stack IPv6 first and as IPv4 if no such socket can be created.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <optional>

#include "http/listener.h"
#include "http/net_text.h"
#include "http/socket_listener.h"

namespace tandor::http {

namespace {

constexpr int kKeepAlivePeriodSeconds = 15;

struct HostPort {
  std::string host;
  int port = 0;
};

struct ParsedAddress {
  std::optional<HostPort> value;
  std::string error;
};

// Splits at the last colon, so "[::1]:80" gives host "::1" and port 80. An IPv6 host must be
// bracketed: "::1:80" is refused, as its host part "::1" still holds a colon. ":80" and "[]:80"
// both give an empty host.
ParsedAddress SplitAddress(const std::string& address) {
  auto fail = [&](const std::string& why) {
    return ParsedAddress{std::nullopt, "listen tcp: address " + address + ": " + why};
  };
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return fail("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return fail("too many colons in address");
  }
  int number = 0;
  // An empty port stays 0, so "localhost:" lets the system pick one. The end check refuses
  // trailing text such as "80x", and a number too large for an int arrives as an error code.
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535) {
      return ParsedAddress{std::nullopt, "listen tcp: address " + port + ": invalid port"};
    }
  }
  return ParsedAddress{HostPort{host, number}, ""};
}

struct Resolved {
  sockaddr_storage storage{};
  socklen_t length = 0;
  std::string error;
};

// A non-empty error means that storage holds no usable address. The port comes from hp in either
// family, since the lookup is given no service name.
Resolved ResolveHost(const HostPort& hp) {
  Resolved out;
  auto set_v4 = [&](in_addr address) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
    in->sin_family = AF_INET;
    in->sin_addr = address;
    in->sin_port = htons(static_cast<uint16_t>(hp.port));
    out.length = sizeof(sockaddr_in);
  };
  auto set_v6 = [&](const in6_addr& address, uint32_t scope) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = address;
    in6->sin6_scope_id = scope;
    in6->sin6_port = htons(static_cast<uint16_t>(hp.port));
    out.length = sizeof(sockaddr_in6);
  };
  if (hp.host.empty()) {
    set_v6(in6addr_any, 0);
    return out;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(hp.host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? ErrnoText(errno) : gai_strerror(rc);
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    out.error = "listen tcp: lookup " + hp.host + ": " + why;
    return out;
  }
  // The first IPv4 result wins wherever it stands in the list; the first IPv6 one is used only
  // when there is no IPv4.
  const addrinfo* chosen = nullptr;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      chosen = ai;
      break;
    }
    if (ai->ai_family == AF_INET6 && chosen == nullptr) chosen = ai;
  }
  if (chosen == nullptr) {
    out.error = "listen tcp: lookup " + hp.host + ": no suitable address found";
  } else if (chosen->ai_family == AF_INET) {
    set_v4(reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr);
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr);
    set_v6(in6->sin6_addr, in6->sin6_scope_id);
  }
  // The chosen entry points into this list, so its address must be copied out before the list is
  // freed.
  freeaddrinfo(list);
  return out;
}

// Results are ignored, so a connection is kept even if an option cannot be set. An idle peer is
// first probed after 15 seconds, then every 15 seconds while it stays silent.
void ConfigureAccepted(int fd) {
  int on = 1;
  int period = kKeepAlivePeriodSeconds;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof(period));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof(period));
}

// Opens, binds and listens; on failure closes the socket and returns the errno and failed step.
struct Opened {
  int fd = -1;
  int error_number = 0;
  const char* step = "";
};

Opened OpenListening(const sockaddr_storage& address, socklen_t length, bool dual_stack) {
  Opened out;
  out.fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (out.fd < 0) return {-1, errno, "socket"};
  int on = 1;
  setsockopt(out.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (dual_stack) {
    int off = 0;
    // Must come before bind. With the option off, the one IPv6 socket also takes IPv4 clients.
    setsockopt(out.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  }
  const char* step = "bind";
  if (::bind(out.fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    step = "listen";
    if (::listen(out.fd, SOMAXCONN) == 0) return out;
  }
  // Saved first because close may overwrite errno.
  int saved = errno;
  ::close(out.fd);
  return {-1, saved, step};
}

}  // namespace

ListenResult ListenTcp(IoRuntime& runtime, const std::string& address) {
  ParsedAddress parsed = SplitAddress(address);
  if (!parsed.value) return {nullptr, parsed.error};
  const HostPort& hp = *parsed.value;
  Resolved resolved = ResolveHost(hp);
  if (!resolved.error.empty()) return {nullptr, resolved.error};

  bool all_interfaces = hp.host.empty();
  Opened opened = OpenListening(resolved.storage, resolved.length, all_interfaces);
  // Only a failed socket call leads to the IPv4 attempt. A bind failure, such as a port in use, is
  // reported as it is.
  if (opened.fd < 0 && all_interfaces && std::strcmp(opened.step, "socket") == 0) {
    // No IPv6 on this host: all interfaces means all IPv4 interfaces.
    resolved.storage = {};
    auto* in = reinterpret_cast<sockaddr_in*>(&resolved.storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(static_cast<uint16_t>(hp.port));
    resolved.length = sizeof(sockaddr_in);
    opened = OpenListening(resolved.storage, resolved.length, false);
  }
  if (opened.fd < 0) {
    std::string text = "listen tcp ";
    if (all_interfaces) {
      text.append(":").append(std::to_string(hp.port));
    } else {
      text.append(
          FormatSockaddr(reinterpret_cast<const sockaddr*>(&resolved.storage), resolved.length));
    }
    text.append(": ").append(opened.step).append(": ").append(ErrnoText(opened.error_number));
    return {nullptr, text};
  }

  // Asks the system for the bound address, because port 0 is replaced by a real port at bind and
  // the listener should report that one.
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof(bound);
  getsockname(opened.fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  SocketListener::Options options;
  options.network = "tcp";
  options.address = FormatSockaddr(reinterpret_cast<const sockaddr*>(&bound), bound_length);
  options.configure_accepted = ConfigureAccepted;
  return {
      SocketListener::Adopt(runtime, opened.fd, bound.ss_family, IPPROTO_TCP, std::move(options)),
      ""};
}

}  // namespace tandor::http
