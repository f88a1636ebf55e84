#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tandor::flags {

enum class Kind {
  kText,
  kInteger,   // signed 64-bit
  kDuration,  // nanoseconds
  kByteSize,  // signed 64-bit byte count
  kFileName,  // text, taken as a path
  kTextList,  // repeatable; the first occurrence on the command line starts a new list
};

// The field an option fills; its type must fit the option's kind.
using Target =
    std::variant<std::string*, int64_t*, std::chrono::nanoseconds*, std::vector<std::string>*>;

// One long option. Empty default_text or env means "none".
struct Option {
  std::string_view name;
  std::string_view help;
  std::string_view default_text;
  std::string_view env;
  Kind kind;
  Target target;
};

// The kind's name as shown in "invalid argument for flag `%s' (expected %s): %s".
std::string_view KindName(Kind kind);

// Integer, duration and byte-size options may take a next argument such as "-1".
bool IsNumeric(Kind kind);

// Converts text by the option's kind and stores it in the target. On failure the target is left
// untouched and the converter's message is returned; on success the result is empty.
std::string Assign(const Option& option, std::string_view text);

// Sets the target to its zero value.
void Reset(const Option& option);

}  // namespace tandor::flags
