#pragma once

#include <chrono>
#include <cstdarg>
#include <string>
#include <string_view>

namespace tandor::log {

// Writes one standard log line to standard error: local date and time, a space, the message and a
// line feed unless the message already ends with one. A thread of the log writes the lines, whole
// and in each caller's order, so a caller never waits for standard error's reader: while it does
// not read, lines wait in a bounded queue, then are dropped, and one line reports how many.
void Line(std::string_view message);

// How long the end of the process waits for the log: a stuck standard error cannot hold it longer.
inline constexpr std::chrono::milliseconds kFlushBound = std::chrono::seconds(2);

// Waits until the lines logged so far are written, at most for the bound; false when the bound
// passed first. Called before the process ends without exit handlers (std::_Exit); a normal exit
// writes the queue by itself.
bool Flush(std::chrono::milliseconds bound = kFlushBound);

// The printf-style message of a format and its arguments.
std::string Format(const char* format, va_list args);

// printf-style form of Line.
[[gnu::format(printf, 1, 2)]] void Printf(const char* format, ...);

}  // namespace tandor::log
