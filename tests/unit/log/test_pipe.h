#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace tandor::log {

// A pipe that a test reads at its own pace, standing in for a standard error that is read late.
class TestPipe {
 public:
  TestPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_fd_ = fds[0];
      write_fd_ = fds[1];
    }
  }
  ~TestPipe() {
    CloseWriteEnd();
    if (read_fd_ >= 0) ::close(read_fd_);
  }
  TestPipe(const TestPipe&) = delete;
  TestPipe& operator=(const TestPipe&) = delete;

  bool ok() const { return read_fd_ >= 0; }
  int write_fd() const { return write_fd_; }

  // The smallest pipe the kernel allows, one page: a stalled reader is felt after a few lines.
  bool Shrink() { return ::fcntl(write_fd_, F_SETPIPE_SZ, 4096) > 0; }

  void CloseWriteEnd() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }

  // What the pipe holds now, without waiting for more.
  std::string ReadAvailable() {
    std::string out;
    pollfd p{read_fd_, POLLIN, 0};
    char buffer[4096];
    while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
      ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  // Reads on a thread of its own until every write end is closed.
  std::future<std::string> ReadToEnd() {
    return std::async(std::launch::async, [fd = read_fd_] {
      std::string out;
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
      return out;
    });
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The standard log line's time stamp, "YYYY/MM/DD HH:MM:SS ".
inline constexpr char kStamp[] = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

}  // namespace tandor::log
