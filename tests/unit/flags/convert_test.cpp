/*
 * Pins down how flag text becomes durations, byte sizes, integers and unquoted strings. Most tests
 * run a table of inputs through one converter, whose result holds a value and an error text, and
 * compare either the value or the exact message. The checks aren't fatal, so one bad row doesn't
 * hide those after it, and each prints the input it belongs to.
 */
#include "flags/convert.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace tandor::flags {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct DurationCase {
  std::string text;
  nanoseconds want;
};

// The last rows sit on the edges of a signed 64-bit nanosecond count. 2562047h47m16.854775807s is
// 9223372036.854775807 seconds, exactly the largest value. The negative limit has a magnitude one
// greater than the positive one, so it's accepted with a minus sign alone. Fraction digits finer
// than a nanosecond are dropped instead of overflowing.
TEST(ParseDuration, AcceptsGroupsFractionsUnitsAndSign) {
  const DurationCase cases[] = {
      {"0", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"+5s", seconds(5)},
      {"10s", seconds(10)},
      {"3m", minutes(3)},
      {"1m30s", seconds(90)},
      {"1h2m3s4ms5us6ns",
       hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + nanoseconds(6)},
      {"1.5h", minutes(90)},
      {".5s", milliseconds(500)},
      {"1.s", seconds(1)},
      {"-2s", seconds(-2)},
      {"-1m30s", seconds(-90)},
      {"1\xC2\xB5s", microseconds(1)},  // micro sign
      {"1\xCE\xBCs", microseconds(1)},  // Greek mu
      {"1.0000000000000000000001s", seconds(1)},
      {"9223372036854775807ns", nanoseconds(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808ns", nanoseconds(std::numeric_limits<int64_t>::min())},
      {"2562047h47m16.854775807s", nanoseconds(std::numeric_limits<int64_t>::max())},
  };
  for (const auto& c : cases) {
    const auto got = ParseDuration(c.text);
    EXPECT_TRUE(got.ok()) << c.text << ": " << got.error;
    EXPECT_EQ(got.value, c.want) << c.text;
  }
}

// Text with no digits is invalid as a whole, while digits without a unit get the missing-unit
// message, also after a complete group as in "1s2". The unit takes in whatever follows the number,
// hence ' s' with its space. In "2562047h48m" both groups fit alone but their sum doesn't: past
// those hours there is room for just 47m16.85s.
TEST(ParseDuration, RejectsWithMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid duration: ''"},
      {"-", "invalid duration: '-'"},
      {"1", "missing unit in duration: '1'"},
      {"1s2", "missing unit in duration: '1s2'"},
      {"s", "invalid duration: 's'"},
      {".s", "invalid duration: '.s'"},
      {"1 s", "unknown unit ' s' in duration: '1 s'"},
      {"1d", "unknown unit 'd' in duration: '1d'"},
      {"1S", "unknown unit 'S' in duration: '1S'"},
      {"--1s", "invalid duration: '--1s'"},
      {"9223372036854775808ns", "duration out of range: '9223372036854775808ns'"},
      {"2562048h", "duration out of range: '2562048h'"},
      {"99999999999999999999s", "duration out of range: '99999999999999999999s'"},
      {"2562047h48m", "duration out of range: '2562047h48m'"},
  };
  for (const auto& [text, message] : cases) {
    const auto got = ParseDuration(text);
    EXPECT_EQ(got.error, message) << text;
    // A failed parse must leave zero, not the groups summed up before the error.
    EXPECT_EQ(got.value, nanoseconds(0)) << text;
  }
}

// The "i" doesn't select powers of 1024: 1MiB is 1'000'000, the same as 1MB. Unit letters may have
// either case, one space may precede the unit, and the fraction is applied before truncation, so
// 1.5k is 1'500 while 1.9999 is 1.
TEST(ParseByteSize, DecimalFactorsTruncatedTowardZero) {
  const std::pair<std::string, int64_t> cases[] = {
      {"1MiB", 1'000'000},
      {"1MB", 1'000'000},
      {"1000000", 1'000'000},
      {"1 mb", 1'000'000},
      {"2GiB", 2'000'000'000},
      {"1.5k", 1'500},
      {"1.9999", 1},
      {"0", 0},
      {"7 ", 7},
      {"3b", 3},
      {"3i", 3},
      {"1kI", 1'000},
      {"1t", 1'000'000'000'000},
      {"2PB", 2'000'000'000'000'000},
  };
  for (const auto& [text, want] : cases) {
    const auto got = ParseByteSize(text);
    EXPECT_TRUE(got.ok()) << text << ": " << got.error;
    EXPECT_EQ(got.value, want) << text;
  }
}

// Signs, exponents, a second space and a point without digits on both sides are refused. 10000p is
// well formed but means 10^19, above the int64_t limit of about 9.22 * 10^18.
TEST(ParseByteSize, RejectsWithMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {"10 bytes", "invalid size: '10 bytes'"},
      {"-1", "invalid size: '-1'"},
      {"+1", "invalid size: '+1'"},
      {"", "invalid size: ''"},
      {"1.", "invalid size: '1.'"},
      {".5", "invalid size: '.5'"},
      {"1  k", "invalid size: '1  k'"},
      {"1e3", "invalid size: '1e3'"},
      {"1kk", "invalid size: '1kk'"},
      // The pattern allows several fractions; the number converter does not.
      {"1.5.2", "invalid number: '1.5.2'"},
      {"10000p", "size out of range: '10000p'"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(ParseByteSize(text).error, message) << text;
  }
}

TEST(ParseInteger, SignsAndRange) {
  EXPECT_EQ(ParseInteger("+42").value, 42);
  EXPECT_EQ(ParseInteger("-1").value, -1);
  EXPECT_EQ(ParseInteger("9223372036854775807").value, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ParseInteger("-9223372036854775808").value, std::numeric_limits<int64_t>::min());
  // One sign at most, decimal digits and nothing else: spaces, prefixes and fractions get the
  // invalid message, whereas a well-formed number that is too large gets its own message below.
  for (const std::string& text :
       std::vector<std::string>{"", "+", "-", "abc", "1x", "+-1", "--1", " 1", "0x10", "1.0"}) {
    EXPECT_EQ(ParseInteger(text).error, "invalid integer: '" + text + "'") << text;
  }
  EXPECT_EQ(ParseInteger("9223372036854775808").error,
            "integer out of range: '9223372036854775808'");
}

TEST(Unquote, ResolvesEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("")", ""},
      {R"("plain text")", "plain text"},
      {R"("a\"b\\c")", "a\"b\\c"},
      {R"("\a\b\f\n\r\t\v")", "\a\b\f\n\r\t\v"},
      {R"("\x41\101")", "AA"},
      {R"("\xff")", "\xff"},  // a raw byte
      {R"("\u00e9\U0001F600")", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"\"\xC3\xA9\"", "\xC3\xA9"},
      {"\"\xff\"", "\xEF\xBF\xBD"},  // malformed UTF-8 reads as U+FFFD
  };
  for (const auto& [text, want] : cases) {
    const auto got = Unquote(text);
    EXPECT_TRUE(got.ok()) << text << ": " << got.error;
    EXPECT_EQ(got.value, want) << text;
  }
}

// The rows cover a missing closing quote, a bare quote inside, text after the end, unknown or
// short escapes, and a raw newline. Octal 400 is 256 and doesn't fit a byte, d800 is a surrogate,
// and 110000 lies just past the last code point. In the last row the backslash escapes the closing
// quote, leaving the text open.
TEST(Unquote, RejectsInvalidQuotedText) {
  for (const std::string& text : std::vector<std::string>{
           "\"", "\"abc", "\"a\"b\"", "\"a\"b", "\"\\q\"", "\"\\'\"", "\"\\x4\"", "\"\\400\"",
           "\"\\ud800\"", "\"\\U00110000\"", "\"a\nb\"", "\"\\\""}) {
    EXPECT_EQ(Unquote(text).error, "invalid quoted text: '" + text + "'") << text;
  }
}

}  // namespace
}  // namespace tandor::flags
