#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// Converters from option text to option values. Each returns the value or the converter's own
// message, which the parser embeds in its "invalid argument" error.
namespace tandor::flags {

template <typename T>
struct Converted {
  T value{};
  std::string error;  // empty on success

  bool ok() const { return error.empty(); }
};

// Decimal digits with an optional leading "+" or "-", signed 64-bit range.
Converted<int64_t> ParseInteger(std::string_view text);

// One or more number+unit groups ("1h30m", "1.5s", "-2ms"); "0" alone needs no unit.
Converted<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// A byte count such as "1MiB", "1 mb" or "1.5k". Unit letters are decimal factors; the "i" does
// not switch to powers of 1024. The result is truncated toward zero.
Converted<int64_t> ParseByteSize(std::string_view text);

// Resolves a double-quoted text with backslash escapes ("\n", "\x41", "\u00e9", ...).
Converted<std::string> Unquote(std::string_view text);

}  // namespace tandor::flags
