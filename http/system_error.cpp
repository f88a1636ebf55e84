#include "http/system_error.h"

#include <cstring>
#include <system_error>

#include "text/ascii.h"

namespace tandor::http {

std::string SystemText(std::string_view message) {
  std::string text(message);
  // Only the first letter: later capitals are names ("I/O", "XENIX") and stay.
  if (!text.empty()) text[0] = text::AsciiLower(text[0]);
  return text;
}

std::string ErrnoText(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  return SystemText(strerror_r(error_number, buffer, sizeof(buffer)));
}

Error SystemError(int error_number, std::string_view call) {
  return {std::error_code(error_number, std::system_category()),
          std::string(call) + ": " + ErrnoText(error_number)};
}

}  // namespace tandor::http
