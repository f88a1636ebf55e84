#include "http/api/system_error.h"

#include <boost/system/system_error.hpp>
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

Error CaughtError(const std::exception& e) {
  if (const auto* io = dynamic_cast<const boost::system::system_error*>(&e)) {
    if (io->code().category() == boost::system::system_category()) {
      // Its text is "<call>: <detail>", or the detail alone; the call is what it adds.
      const int error_number = io->code().value();
      std::string_view call = io->what();
      const std::string detail = io->code().what();
      if (call.ends_with(detail)) call.remove_suffix(detail.size());
      if (call.ends_with(": ")) call.remove_suffix(2);
      return SystemError(error_number, call.empty() ? "system" : call);
    }
  }
  if (const auto* standard = dynamic_cast<const std::system_error*>(&e)) {
    return {standard->code(), SystemText(standard->code().message())};
  }
  return {std::error_code(), e.what()};
}

Error HandOffError(const std::exception& e, std::string_view context) {
  Error error = CaughtError(e).In(context);
  error.code = ErrorCode::kHandOff;
  return error;
}

}  // namespace tandor::http
