#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace tandor::log {

// Writes one standard log line to standard error: local date and time, a space, the message and a
// line feed unless the message already ends with one. The line is written as one unit, so lines of
// different threads never mix.
void Line(std::string_view message);

// The printf-style message of a format and its arguments.
std::string Format(const char* format, va_list args);

// printf-style form of Line.
[[gnu::format(printf, 1, 2)]] void Printf(const char* format, ...);

}  // namespace tandor::log
