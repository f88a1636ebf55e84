#include "log/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "log/line_writer.h"

namespace tandor::log {

namespace {

// Bytes, not lines, bound what a reader that stopped costs in memory, whatever the lines' length;
// 1 MiB holds about 8,000 access lines, seconds of a busy server's log.
constexpr size_t kQueueBytes = 1 << 20;

std::atomic<LineWriter*> process_writer{nullptr};

void StopAtExit() { process_writer.load(std::memory_order_acquire)->Stop(kFlushBound); }

// Started by the first line. Never destroyed: at exit its thread may still be blocked on standard
// error, and lines of later exit handlers are written directly once it stopped.
LineWriter& ProcessWriter() {
  static LineWriter* const writer = [] {
    auto* w = new LineWriter(STDERR_FILENO, kQueueBytes);
    process_writer.store(w, std::memory_order_release);
    std::atexit(StopAtExit);
    return w;
  }();
  return *writer;
}

}  // namespace

void Line(std::string_view message) { ProcessWriter().Line(message); }

bool Flush(std::chrono::milliseconds bound) {
  LineWriter* writer = process_writer.load(std::memory_order_acquire);
  return writer == nullptr || writer->Flush(bound);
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
