/*
 * Decodes base64 by stripping the trailing padding, then collecting six bits per character and
 * emitting a byte whenever eight are available. Any character outside the alphabet ends decoding
 * with nullopt.
 */
#include "text/base64.h"

#include <cstdint>

namespace tandor::text {
namespace {

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return std::nullopt;
  text.remove_suffix(padding);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int digit = Base64Digit(c);
    if (digit < 0) return std::nullopt;
    // For "aGk", 26 and 6 give 12 bits: "h" comes out and 4 stay. Adding 36 makes 10: "i" comes
    // out and 2 are dropped.
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // Six bits left over means one digit that encodes no whole byte.
  if (count >= 6) return std::nullopt;
  return out;
}

}  // namespace tandor::text
