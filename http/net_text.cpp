/*
 * Builds the texts that name system errors and socket addresses. FormatSockaddr picks the form by
 * address family and leaves the IP forms to JoinHostPort, which decides on brackets. An address of
 * an unhandled family gives an empty string.
 */
#include "http/net_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cctype>
#include <cstddef>
#include <cstring>

namespace tandor::http {

std::string ErrnoText(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  std::string text = strerror_r(error_number, buffer, sizeof(buffer));
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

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
      // The path need not end in a null byte, so length bounds the scan. A name that starts with a
      // null byte counts as empty and also prints as "@".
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

// Expects a bare host: "::1" and "80" give "[::1]:80", while a host already in brackets would get
// a second pair.
std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

}  // namespace tandor::http
