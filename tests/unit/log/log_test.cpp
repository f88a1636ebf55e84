/*
 * Points standard error at a pipe, logs four messages through the free functions and reads them
 * back after a flush. Each line must carry a local time stamp that lies between two clock readings
 * taken around the calls.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "tests/unit/log/test_pipe.h"

namespace tandor::log {
namespace {

// The local time a line's stamp names, in seconds since the epoch.
std::time_t StampTime(const std::string& line) {
  std::tm local{};
  // A negative value makes mktime work out daylight saving time itself; the initializer's zero
  // would claim standard time.
  local.tm_isdst = -1;
  if (strptime(line.c_str(), "%Y/%m/%d %H:%M:%S ", &local) == nullptr) return -1;
  return std::mktime(&local);
}

TEST(Log, WritesStandardLinesToStandardErrorAndFlushes) {
  TestPipe pipe;
  ASSERT_TRUE(pipe.ok());
  int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(pipe.write_fd(), STDERR_FILENO), STDERR_FILENO);

  std::time_t before = std::time(nullptr);
  Line("plain");
  Line("ends in a line feed\n");
  Line("");
  Printf("%d %s", 7, "printf");
  bool flushed = Flush();
  std::time_t after = std::time(nullptr);
  std::string text = pipe.ReadAvailable();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  // Checked only once standard error is restored, since a failed ASSERT returns at once and would
  // leave it on the pipe.
  ASSERT_TRUE(flushed);
  const std::vector<std::string> messages = {"plain", "ends in a line feed", "", "7 printf"};
  std::vector<std::string> lines = SplitLines(text);
  ASSERT_EQ(lines.size(), messages.size()) << text;
  EXPECT_EQ(text.back(), '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(kStamp + messages[i])));
    std::time_t stamped = StampTime(lines[i]);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
  }
}

}  // namespace
}  // namespace tandor::log
