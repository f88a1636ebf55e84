#include "log/line_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

namespace tandor::log {

namespace {

// How long the writer waits for more lines after a write before it sleeps until woken. Lines are
// that much late at most, and a caller wakes the writer only once it sleeps, or when the gathered
// lines fill half the queue.
constexpr std::chrono::milliseconds kGatherTime{10};

// A batch buffer above this is given back once written: a stall grows it to the whole queue,
// which an idle log need not keep.
constexpr size_t kKeptBatchBytes = 64 * 1024;

// Formatted once a second per thread: localtime_r takes a lock of the whole process, which
// threads that log every request (the access log) would contend for.
std::string_view TimeStamp() {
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
  return {stamp, n};
}

bool NeedsFeed(std::string_view message) { return message.empty() || message.back() != '\n'; }

void AppendLine(std::string& out, std::string_view stamp, std::string_view message) {
  out.append(stamp).append(message);
  if (NeedsFeed(message)) out += '\n';
}

std::string StampedLine(std::string_view message) {
  std::string line;
  AppendLine(line, TimeStamp(), message);
  return line;
}

// Gives up only when the descriptor fails: then there is nowhere to say so.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      // Someone else made the descriptor non-blocking; wait for room as a blocking write would.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else if (written == 0 || errno != EINTR) {
      return;
    }
  }
}

std::string DroppedLine(uint64_t count) {
  char message[96];
  std::snprintf(message, sizeof message, "log: %" PRIu64 " %s dropped: standard error was not read",
                count, count == 1 ? "line" : "lines");
  return StampedLine(message);
}

}  // namespace

LineWriter::LineWriter(int fd, size_t queue_bytes) : fd_(fd), queue_bytes_(queue_bytes) {
  try {
    thread_ = std::thread(&LineWriter::Run, this);
  } catch (const std::system_error&) {
    // No thread to be had (a limit of threads or memory): lines are written by their callers.
    direct_ = true;
  }
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void LineWriter::Line(std::string_view message) {
  std::string_view stamp = TimeStamp();
  size_t size = stamp.size() + message.size() + (NeedsFeed(message) ? 1 : 0);
  std::unique_lock lock(mutex_);
  if (direct_) {
    lock.unlock();
    WriteAll(fd_, StampedLine(message));
    return;
  }
  if (queue_.size() + size <= queue_bytes_) {
    AppendLine(queue_, stamp, message);
    ++queued_;
  } else {
    ++dropped_;
  }
  bool wake = state_ == WriterState::kSleeping ||
              (state_ == WriterState::kGathering && queue_.size() > queue_bytes_ / 2);
  if (wake) state_ = WriterState::kWriting;
  lock.unlock();
  if (wake) wake_.notify_one();
}

bool LineWriter::Flush(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  uint64_t queued = queued_;
  uint64_t dropped = dropped_;
  wake_.notify_one();  // no need to wait for the writer to end gathering
  return written_.wait_for(lock, bound, [&] {
    return direct_ || (queued_written_ >= queued && dropped_reported_ >= dropped);
  });
}

bool LineWriter::Stop(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_one();
  if (!written_.wait_for(lock, bound, [&] { return direct_; })) return false;
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  return true;
}

void LineWriter::Run() {
  std::unique_lock lock(mutex_);
  bool gathered = false;
  for (;;) {
    if (queue_.empty() && dropped_reported_ == dropped_) {
      if (stopping_) break;
      if (gathered) {
        state_ = WriterState::kSleeping;
        wake_.wait(lock);
      } else {
        state_ = WriterState::kGathering;
        wake_.wait_for(lock, kGatherTime);
        gathered = true;
      }
      state_ = WriterState::kWriting;
      continue;
    }
    gathered = false;
    batch_.swap(queue_);
    uint64_t queued = queued_;
    uint64_t dropped = dropped_;
    lock.unlock();

    WriteAll(fd_, batch_);
    // After the batch: lines are dropped once the queue that the batch holds is full.
    if (dropped > dropped_reported_) WriteAll(fd_, DroppedLine(dropped - dropped_reported_));
    batch_.clear();
    if (batch_.capacity() > kKeptBatchBytes) batch_ = std::string();

    lock.lock();
    queued_written_ = queued;
    dropped_reported_ = dropped;
    written_.notify_all();
  }
  direct_ = true;
  written_.notify_all();
}

}  // namespace tandor::log
