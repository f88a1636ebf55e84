#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>

namespace tandor::http {

// The system's text for an errno value with a lower-case first letter, as error texts are written
// here ("address already in use").
std::string ErrnoText(int error_number);

// "ip:port" for IPv4, "[ip]:port" for IPv6, "@" for an unnamed Unix socket, else its path.
std::string FormatSockaddr(const sockaddr* address, socklen_t length);

// Joins host and port, bracketing a host that contains a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace tandor::http
