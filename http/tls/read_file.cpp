/*
 * Reads a whole file into a string through POSIX calls, in chunks of up to 16384 bytes, and
 * reports a failed open or read with the call and the file name.
 */
#include "http/tls/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "http/api/system_error.h"

namespace tandor::http {

Result<std::string> ReadFile(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError(errno, "open " + name);
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before it delivered data, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return SystemError(err, "read " + name);
    }
    if (n == 0) break;
    // Appending by count keeps zero bytes in the content.
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace tandor::http
