/*
 * Renders a socket address as text according to its family; a family it does not know gives an
 * empty string.
 */
#include "http/runtime/net_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

#include "http/runtime/host_port.h"

namespace tandor::http {

std::string FormatSockaddr(const sockaddr* address, socklen_t length) {
  char host[INET6_ADDRSTRLEN] = {};
  switch (address->sa_family) {
    case AF_INET: {
      const auto* in = reinterpret_cast<const sockaddr_in*>(address);
      inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
      return JoinHostPort(host, std::to_string(ntohs(in->sin_port)));
    }
    case AF_INET6: {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
      if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
        // An IPv4 client of a dual-stack listener is shown as the IPv4 address it is.
        inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof(host));
        return JoinHostPort(host, std::to_string(ntohs(in6->sin6_port)));
      }
      inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof(host));
      return JoinHostPort(host, std::to_string(ntohs(in6->sin6_port)));
    }
    case AF_UNIX: {
      const auto* un = reinterpret_cast<const sockaddr_un*>(address);
      // sun_path may lack a terminating zero, so the scan stops at the bytes length covers: with
      // sun_path at offset 2, a length of 12 allows 10. A length ending at the family has no path
      // and must not underflow the subtraction.
      size_t path_length = length > offsetof(sockaddr_un, sun_path)
                               ? strnlen(un->sun_path, length - offsetof(sockaddr_un, sun_path))
                               : 0;
      if (path_length == 0) return "@";
      return std::string(un->sun_path, path_length);
    }
    default:
      return "";
  }
}

}  // namespace tandor::http
