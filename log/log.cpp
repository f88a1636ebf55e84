#include "log/log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

namespace tandor::log {

void Line(std::string_view message) {
  // Formatted once a second per thread: localtime_r takes a lock of the whole process, which
  // threads that log every request (the access log) would contend for.
  thread_local std::time_t stamped = -1;
  thread_local char stamp[32];
  thread_local size_t n = 0;
  std::time_t now = std::time(nullptr);
  if (now != stamped) {
    std::tm local{};
    localtime_r(&now, &local);
    n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    stamped = now;
  }

  std::string line(stamp, n);
  line.append(message);
  if (line.back() != '\n') line += '\n';
  // One write call per line: the kernel keeps it whole against other writers.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, p, left);
    if (written <= 0) return;
    p += written;
    left -= static_cast<size_t>(written);
  }
}

std::string Format(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  return message;
}

void Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);
  Line(message);
}

}  // namespace tandor::log
