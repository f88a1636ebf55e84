/*
 * Pins down path cleaning and percent-decoding with tables of inputs and results. Beyond the
 * resulting text, it checks when cleaning may return a view into its input, and what the decoding
 * functions do when an escape is malformed.
 */
#include "openapi/url_path.h"

#include <gtest/gtest.h>

namespace tandor::openapi {
namespace {

TEST(CleanPathTest, Table) {
  // A ".." at the root is dropped, but a relative path keeps what it cannot cancel: in "a/../../b"
  // the first ".." removes "a" and the second stays, giving "../b". Escapes are not decoded, so
  // "x%2F" is one segment.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/../../..", "/"},
      {"/..", "/"},
      {"/", "/"},
      {"//", "/"},
      {"", "."},
      {"a/../../b", "../b"},
      {"/a/..b/.c", "/a/..b/.c"},
      {"/x%2F/../y", "/y"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

TEST(CleanPathTest, DoesNotCopyWhenCleaningOnlyShortens) {
  std::string storage;
  for (std::string_view path : {"/data/x", "/data/x/"}) {
    std::string_view cleaned = CleanPath(path, storage);
    EXPECT_EQ(cleaned, "/data/x");
    // Equal pointers prove that the result is a view into the input, as dropping a trailing slash
    // needs no copy.
    EXPECT_EQ(cleaned.data(), path.data()) << path;
  }
  // Removing an inner slash moves later characters, so the result is built in storage.
  EXPECT_EQ(CleanPath("/data//x", storage), "/data/x");
  EXPECT_EQ(storage.substr(0, 7), "/data/x");
}

TEST(PathUnescapeTest, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"eth%2F1", "eth/1"},  {"%41%62", "Ab"},     {"a+b", "a+b"},       {"", ""},
      {"%zz", std::nullopt}, {"%2", std::nullopt}, {"x%", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(PathUnescape(in), out) << in;
}

TEST(PathUnescapeTest, UnescapesToComparesTheDecodedText) {
  struct Case {
    std::string_view escaped, expected;
    bool equal;
  };
  // One malformed escape makes the whole text compare undecoded: "/%zz" equals itself, yet
  // "/%64%zz" does not equal "/d%zz", although its %64 is valid.
  const std::vector<Case> cases = {
      {"/docs", "/docs", true}, {"/%64ocs", "/docs", true},  {"/docs%2F", "/docs/", true},
      {"/doc", "/docs", false}, {"/docsx", "/docs", false},  {"/%64ocz", "/docs", false},
      {"/%zz", "/%zz", true},   {"/%64%zz", "/d%zz", false}, {"/x%2", "/x%2", true},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathUnescapesTo(c.escaped, c.expected), c.equal) << c.escaped << " " << c.expected;
  }
}

TEST(PathUnescapeTest, AppendKeepsWhatWasThereAndUndoesAMalformedTail) {
  std::string out = "a";
  EXPECT_TRUE(AppendPathUnescaped("%2F", out));
  EXPECT_EQ(out, "a/");
  // "bc" precedes the bad escape, and it must not be left behind in out.
  EXPECT_FALSE(AppendPathUnescaped("bc%2", out));
  EXPECT_EQ(out, "a/");
}

}  // namespace
}  // namespace tandor::openapi
