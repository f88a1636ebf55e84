#include "log/line_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/log/test_pipe.h"

namespace tandor::log {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A bound no healthy run comes near; it only keeps a broken run from hanging.
constexpr seconds kPatience{30};

// "t<thread> n<sequence> <filler>", the filler's length varying with the sequence, so that a line
// cut or mixed with another shows.
std::string CallerMessage(int thread, int sequence) {
  char head[64];
  std::snprintf(head, sizeof head, "t%d n%d ", thread, sequence);
  return head + std::string(static_cast<size_t>(sequence % 97), 'x');
}

void LogFromThreads(LineWriter& writer, int threads, int lines_each) {
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&writer, t, lines_each] {
      for (int n = 0; n < lines_each; ++n) writer.Line(CallerMessage(t, n));
    });
  }
  for (std::thread& caller : callers) caller.join();
}

struct Parsed {
  std::map<int, std::vector<int>> sequences;  // by thread, in the order read
  std::vector<uint64_t> drop_reports;
  std::vector<std::string> others;
};

Parsed Parse(const std::string& text) {
  static const std::regex kCaller(std::string(kStamp) + R"(t(\d+) n(\d+) (x*))");
  static const std::regex kDropped(std::string(kStamp) +
                                   R"(log: (\d+) lines? dropped: standard error was not read)");
  Parsed parsed;
  for (const std::string& line : SplitLines(text)) {
    std::smatch m;
    if (std::regex_match(line, m, kCaller)) {
      int n = std::stoi(m[2]);
      EXPECT_EQ(m[3].length(), static_cast<size_t>(n % 97)) << line;
      parsed.sequences[std::stoi(m[1])].push_back(n);
    } else if (std::regex_match(line, m, kDropped)) {
      parsed.drop_reports.push_back(std::stoull(m[1]));
    } else {
      parsed.others.push_back(line);
    }
  }
  return parsed;
}

TEST(LineWriter, LinesOfManyThreadsStayWholeAndInOrder) {
  TestPipe pipe;
  ASSERT_TRUE(pipe.ok());
  std::future<std::string> read = pipe.ReadToEnd();
  {
    // Room for every line, so none may be missing.
    LineWriter writer(pipe.write_fd(), 16 << 20);
    LogFromThreads(writer, 4, 5000);
  }
  pipe.CloseWriteEnd();
  ASSERT_EQ(read.wait_for(kPatience), std::future_status::ready);
  std::string text = read.get();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');

  Parsed parsed = Parse(text);
  EXPECT_TRUE(parsed.others.empty()) << parsed.others.front();
  EXPECT_TRUE(parsed.drop_reports.empty());
  ASSERT_EQ(parsed.sequences.size(), 4u);
  for (const auto& [thread, sequence] : parsed.sequences) {
    ASSERT_EQ(sequence.size(), 5000u) << "thread " << thread;
    for (int n = 0; n < 5000; ++n) ASSERT_EQ(sequence[static_cast<size_t>(n)], n);
  }
}

TEST(LineWriter, AReaderThatStopsNeverBlocksCallersAndLearnsWhatWasDropped) {
  TestPipe pipe;
  ASSERT_TRUE(pipe.ok());
  ASSERT_TRUE(pipe.Shrink());
  LineWriter writer(pipe.write_fd(), 16 << 10);

  // Far more than the pipe and the queue hold, with nobody reading.
  std::future<void> logged =
      std::async(std::launch::async, [&writer] { LogFromThreads(writer, 3, 2000); });
  bool callers_finished = logged.wait_for(kPatience) == std::future_status::ready;

  std::future<std::string> read = pipe.ReadToEnd();
  EXPECT_TRUE(callers_finished) << "a caller waited for the pipe's reader";
  logged.wait();
  EXPECT_TRUE(writer.Flush(kPatience));
  writer.Line("after the stall");
  EXPECT_TRUE(writer.Stop(kPatience));
  pipe.CloseWriteEnd();
  ASSERT_EQ(read.wait_for(kPatience), std::future_status::ready);

  Parsed parsed = Parse(read.get());
  ASSERT_FALSE(parsed.drop_reports.empty());
  uint64_t total = 0;
  for (uint64_t dropped : parsed.drop_reports) total += dropped;
  for (const auto& [thread, sequence] : parsed.sequences) {
    total += sequence.size();
    for (size_t i = 1; i < sequence.size(); ++i) ASSERT_LT(sequence[i - 1], sequence[i]);
  }
  // Every line is either written or counted in a report.
  EXPECT_EQ(total, 3u * 2000u);
  // Once the reader is back, lines go through again.
  ASSERT_EQ(parsed.others.size(), 1u);
  EXPECT_TRUE(parsed.others[0].ends_with(" after the stall")) << parsed.others[0];
}

TEST(LineWriter, FlushWaitsForTheQueueWithinItsBound) {
  TestPipe pipe;
  ASSERT_TRUE(pipe.ok());
  ASSERT_TRUE(pipe.Shrink());
  LineWriter writer(pipe.write_fd(), 1 << 20);
  const std::string filler(100, 'x');
  for (int n = 0; n < 20; ++n) writer.Line(CallerMessage(0, n));
  // Less than the pipe holds: once Flush returns, all of it is there to read.
  ASSERT_TRUE(writer.Flush(kPatience));
  Parsed parsed = Parse(pipe.ReadAvailable());
  ASSERT_EQ(parsed.sequences[0].size(), 20u);

  // More than the pipe holds, with nobody reading: Flush gives up.
  for (int n = 0; n < 100; ++n) writer.Line(filler);
  EXPECT_FALSE(writer.Flush(milliseconds(100)));
  std::future<std::string> read = pipe.ReadToEnd();
  EXPECT_TRUE(writer.Flush(kPatience));
  EXPECT_TRUE(writer.Stop(kPatience));
  pipe.CloseWriteEnd();
  ASSERT_EQ(read.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(SplitLines(read.get()).size(), 100u);
}

TEST(LineWriter, StopWritesTheQueueThenLinesGoStraightThrough) {
  TestPipe pipe;
  ASSERT_TRUE(pipe.ok());
  LineWriter writer(pipe.write_fd(), 1 << 20);
  for (int n = 0; n < 10; ++n) writer.Line(CallerMessage(0, n));
  ASSERT_TRUE(writer.Stop(kPatience));
  writer.Line(CallerMessage(0, 10));
  // Nothing waits in a queue now: the last line is in the pipe as Line returns.
  Parsed parsed = Parse(pipe.ReadAvailable());
  EXPECT_TRUE(parsed.others.empty());
  ASSERT_EQ(parsed.sequences[0].size(), 11u);
  for (int n = 0; n < 11; ++n) EXPECT_EQ(parsed.sequences[0][static_cast<size_t>(n)], n);
}

}  // namespace
}  // namespace tandor::log
