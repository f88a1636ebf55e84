/*
 * Validates and decodes UTF-8 one sequence at a time and looks code points up in a table of
 * printable ranges. DecodeUtf8 checks nothing itself, so it needs a nonzero length from
 * Utf8SequenceLength.
 */
#include "openapi/unicode.h"

#include <algorithm>
#include <iterator>

namespace tandor::openapi {

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The binary search in IsPrintable needs these ranges in ascending order and without overlap.
constexpr CodePointRange kPrintable[] = {
#include "openapi/printable_ranges.inc"
};

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  // Lead bytes 0x80 to 0xC1 and above 0xF4 start no valid sequence and give 0.
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  auto c1 = static_cast<unsigned char>(text[i + 1]);
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 > 0x8F)) {
    return 0;
  }
  return n;
}

// For E2 82 AC, n is 3: the lead leaves 0x2, then 0x82, then 0x20AC.
char32_t DecodeUtf8(std::string_view text, size_t i, size_t n) {
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(text[i]) & kLeadMask[n];
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return cp;
}

bool IsPrintable(char32_t code_point) {
  // The first range whose end is not below the code point is the only one that can hold it.
  const auto* it =
      std::lower_bound(std::begin(kPrintable), std::end(kPrintable), code_point,
                       [](const CodePointRange& range, char32_t cp) { return range.last < cp; });
  // A code point in a gap finds the next range, whose start lies above it.
  return it != std::end(kPrintable) && it->first <= code_point;
}

}  // namespace tandor::openapi
