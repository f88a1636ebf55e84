#pragma once

#include <sys/socket.h>

#include <string>

namespace tandor::http {

// "ip:port" for IPv4, "[ip]:port" for IPv6, "@" for an unnamed Unix socket, else its path.
std::string FormatSockaddr(const sockaddr* address, socklen_t length);

}  // namespace tandor::http
