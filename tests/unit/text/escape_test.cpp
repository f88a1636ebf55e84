/*
 * Runs a table of raw inputs through AppendEscaped and compares each whole result with the
 * expected text.
 */
#include "text/escape.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tandor::text {
namespace {

TEST(EscapeTest, LeavesNoByteThatCouldEndOrForgeALine) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  using namespace std::string_view_literals;
  // The NUL case needs the sv suffix: a view built from a plain literal would end at "nul" and
  // skip the bytes after it.
  for (const Case& c : {
           Case{"/data/x=1/?a=b&c=%20", "/data/x=1/?a=b&c=%20"}, Case{"a\\b\"c", "a\\\\b\\\"c"},
           Case{"x\r\n2026/01/01 00:00:00 forged", "x\\x0d\\x0a2026/01/01 00:00:00 forged"},
           Case{"nul\0tab\tdel\x7f"sv, "nul\\x00tab\\x09del\\x7f"},
           Case{"\xff\xc3(\xe2\x82", "\\xff\\xc3(\\xe2\\x82"},  // invalid UTF-8
           Case{"caf\xc3\xa9", "caf\\xc3\\xa9"},                // valid UTF-8 too: ASCII only
       }) {
    // Starts non-empty to prove that the call appends and keeps what was there.
    std::string out = "prefix ";
    AppendEscaped(out, c.in);
    EXPECT_EQ(out, "prefix " + std::string(c.out)) << c.out;
  }
}

}  // namespace
}  // namespace tandor::text
