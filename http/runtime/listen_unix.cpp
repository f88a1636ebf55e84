/*
 * Opens a listening Unix stream socket on a path through socket, bind and listen, then hands the
 * descriptor to a SocketListener; a failed step closes the descriptor and returns an error naming
 * the call.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "http/api/system_error.h"
#include "http/runtime/listener.h"
#include "http/runtime/socket_listener.h"

namespace tandor::http {

ListenResult ListenUnix(IoRuntime& runtime, const std::string& path) {
  auto fail = [&](const char* call, int error_number) -> ListenResult {
    return SystemError(error_number, call).In("listen unix " + path);
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address supplies the terminating zero, so a 108-byte sun_path takes at most 107
  // bytes.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return fail("bind", EINVAL);
  std::memcpy(address.sun_path, path.data(), path.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", errno);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // Saved first because close may overwrite errno.
    int saved = errno;
    ::close(fd);
    return fail("bind", saved);
  }
  // The socket file exists once bind succeeds, so this failure path removes it too.
  if (::listen(fd, SOMAXCONN) != 0) {
    int saved = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return fail("listen", saved);
  }
  SocketListener::Options options;
  options.network = "unix";
  options.address = path;
  options.unlink_on_close = path;
  return ListenerPtr(SocketListener::Adopt(runtime, fd, AF_UNIX, 0, std::move(options)));
}

}  // namespace tandor::http
