#include "text/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandor::text {
namespace {

TEST(Base64, DecodesTheStandardAlphabetStrictly) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"", ""},
      {"aGk=", "hi"},
      {"aGk", "hi"},  // padding is optional
      {"YQ==", "a"},
      {"YQ", "a"},
      {"aGVsbG8gd29ybGQ=", "hello world"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Y", std::nullopt},       // a lone digit is no whole byte
      {"aGk===", std::nullopt},  // three padding characters
      {"aG=k", std::nullopt},    // data after padding
      {"aG k", std::nullopt},    // whitespace is the caller's to remove
      {"-_8", std::nullopt},     // the URL alphabet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeBase64(c.text), c.decoded);
  }
}
}  // namespace
}  // namespace tandor::text
