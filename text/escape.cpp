/*
 * Escapes in one pass, appending one, two or four characters per byte.
 */
#include "text/escape.h"

namespace tandor::text {

void AppendEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : bytes) {
    // Where char is signed, 0xe2 would be negative and index before kHex; unsigned, its high half
    // is 14.
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\\' || byte == '"') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
}

}  // namespace tandor::text
