#pragma once

#include <string_view>

namespace tandor::log {

// Writes one standard log line to standard error: local date and time, a space, the message and a
// line feed unless the message already ends with one. The line is written as one unit, so lines of
// different threads never mix.
void Line(std::string_view message);

// printf-style form of Line.
[[gnu::format(printf, 1, 2)]] void Printf(const char* format, ...);

}  // namespace tandor::log
