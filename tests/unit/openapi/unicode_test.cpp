#include "openapi/unicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tandor::openapi {
namespace {

constexpr char kUnicodeData[] = "/usr/share/unicode/UnicodeData.txt";

// Which code points print by the character data itself, read independently of the generator:
// letters, marks, numbers, punctuation, symbols and U+0020.
std::vector<bool> PrintableFromData(std::ifstream& in) {
  std::vector<bool> printable(0x110000, false);
  long range_start = 0;
  for (std::string line; std::getline(in, line);) {
    // code;name;general category;...
    size_t name_at = line.find(';') + 1;
    size_t category_at = line.find(';', name_at) + 1;
    if (name_at == 0 || category_at == 0) continue;
    long code = std::stol(line.substr(0, name_at - 1), nullptr, 16);
    std::string_view name(line.data() + name_at, category_at - 1 - name_at);
    // Large blocks are written as a <..., First> and a <..., Last> line.
    if (name.ends_with(", First>")) {
      range_start = code;
      continue;
    }
    bool prints = std::string_view("LMNPS").find(line[category_at]) != std::string_view::npos;
    for (long cp = name.ends_with(", Last>") ? range_start : code; cp <= code; ++cp) {
      printable[cp] = prints || cp == 0x20;
    }
  }
  return printable;
}

TEST(UnicodeTest, PrintableTableMatchesTheCharacterData) {
  std::ifstream in(kUnicodeData);
  if (!in) GTEST_SKIP() << kUnicodeData << " is missing (Debian package unicode-data)";
  std::vector<bool> expected = PrintableFromData(in);
  int mismatches = 0;
  for (char32_t cp = 0; cp < expected.size() && mismatches < 10; ++cp) {
    if (IsPrintable(cp) != expected[cp]) {
      ++mismatches;
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(cp) << " printable "
                    << IsPrintable(cp) << ", the data says " << expected[cp]
                    << "; regenerate with scripts/gen_printable_ranges.py";
    }
  }
}

TEST(UnicodeTest, Utf8Sequences) {
  struct Case {
    std::string bytes;
    size_t length;  // of the sequence at the start; 0: not UTF-8
    char32_t code_point;
  };
  const std::vector<Case> cases = {
      {"a", 1, 'a'},
      {"\xc3\xa9", 2, 0xe9},
      {"\xe2\x80\xa8", 3, 0x2028},
      {"\xf4\x8f\xbf\xbf", 4, 0x10ffff},
      {"\xe9", 0, 0},              // a lead byte without its continuation
      {"\x80", 0, 0},              // a lone continuation byte
      {"\xc0\xaf", 0, 0},          // overlong
      {"\xe0\x80\xaf", 0, 0},      // overlong
      {"\xed\xa0\x80", 0, 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0},
      {"\xe2\x82", 0, 0},  // cut short
  };
  for (const auto& c : cases) {
    size_t n = Utf8SequenceLength(c.bytes, 0);
    EXPECT_EQ(n, c.length) << ::testing::PrintToString(c.bytes);
    if (n > 0) {
      EXPECT_EQ(DecodeUtf8(c.bytes, 0, n), c.code_point);
    }
  }
}

}  // namespace
}  // namespace tandor::openapi
