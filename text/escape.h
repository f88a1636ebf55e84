#pragma once

#include <string>
#include <string_view>

namespace tandor::text {

// Appends bytes a peer sent for a log line: outside printable ASCII as \xHH, and \ and " with a
// backslash, so that a client cannot write lines (or terminal controls) of its own.
void AppendEscaped(std::string& out, std::string_view bytes);

inline std::string Escaped(std::string_view bytes) {
  std::string out;
  AppendEscaped(out, bytes);
  return out;
}

}  // namespace tandor::text
