#include "openapi/media_type.h"

#include <gtest/gtest.h>

namespace tandor::openapi {
namespace {

http::Headers AcceptLines(const std::vector<std::string>& lines) {
  http::Headers headers;
  for (const auto& line : lines) headers.Add("Accept", line);
  return headers;
}

TEST(NegotiateContentTypeTest, Table) {
  const std::vector<std::string> ab_cd = {"a/b", "c/d"};
  struct Case {
    std::vector<std::string> accept;
    std::vector<std::string> offers;
    std::string default_offer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, ab_cd, "x/y", "a/b"},
      {{}, {}, "x/y", "x/y"},
      {{"c/d"}, ab_cd, "", "c/d"},
      {{"*/*"}, ab_cd, "", "a/b"},
      {{"c/*"}, ab_cd, "", "c/d"},
      {{"x/y"}, ab_cd, "dflt", "dflt"},
      // Exact matches are compared byte for byte.
      {{"A/B"}, ab_cd, "", ""},
      {{"a/b;q=0.5, c/d"}, ab_cd, "", "c/d"},
      {{"a/b;q=0.5, c/d;q=0.9"}, ab_cd, "", "c/d"},
      {{"a/b;q=1.0, c/d;q=0.999"}, ab_cd, "", "a/b"},
      // Equal quality: the more specific range wins, then the earlier offer.
      {{"*/*, c/d"}, ab_cd, "", "c/d"},
      {{"a/*, */*"}, {"c/d", "a/b"}, "", "a/b"},
      {{"a/b, c/d"}, ab_cd, "", "a/b"},
      {{"a/b, c/d"}, {"c/d", "a/b"}, "", "c/d"},
      // A zero quality only skips that item; a wildcard may still pick the offer.
      {{"a/b;q=0"}, ab_cd, "", ""},
      {{"a/b;q=0, */*;q=0.1"}, ab_cd, "", "a/b"},
      // Only a parameter named q sets the quality; the others, before or after it, are stepped
      // over, quoted values with their commas and semicolons included.
      {{"a/b;level=1;q=0.5, c/d;q=0.6"}, ab_cd, "", "c/d"},
      {{"a/b;q=0.5;x=y, c/d"}, ab_cd, "", "c/d"},
      {{"a/b;q=0.5;charset=utf-8,c/d"}, ab_cd, "", "c/d"},
      {{"a/b;seq=0"}, ab_cd, "", "a/b"},
      {{"a/b;xq=0, c/d"}, ab_cd, "", "a/b"},
      {{"a/b;Q=0, c/d"}, ab_cd, "", "c/d"},
      {{"a/b;x=\"1, c/d;q=1\";q=0.4, c/d;q=0.5"}, ab_cd, "", "c/d"},
      {{"a/b;x=\"\\\";q=1\";q=0.4, c/d;q=0.5"}, ab_cd, "", "c/d"},
      {{"a/b ; q = 0.4 ;; ext ; y=z , c/d;q=0.5"}, ab_cd, "", "c/d"},
      // The first q is the quality; a later one is an extension.
      {{"a/b;q=0.4;q=1, c/d;q=0.5"}, ab_cd, "", "c/d"},
      // Anything but a comma after an item ends the line.
      {{"a/b;q=0.5 x, c/d"}, ab_cd, "", "a/b"},
      // A parameter that does not read drops its item and the rest of the line.
      {{"c/d;=1, a/b", "e/f"}, ab_cd, "", ""},
      {{"c/d;x=\"open, a/b", "e/f"}, ab_cd, "", ""},
      {{"c/d;x=, a/b", "e/f"}, ab_cd, "", ""},
      // A bad quality drops the item and the rest of its line; other lines still count.
      {{"c/d;q=bad, a/b", "c/d;q=0.5"}, ab_cd, "", "c/d"},
      {{"c/d;q=2"}, ab_cd, "", "a/b"},
      {{"c/d;q=0.5x", "a/b;q=0.1"}, {"c/d", "a/b"}, "", "a/b"},
      {{"c/d;q", "a/b;q=0.1"}, {"c/d", "a/b"}, "", "a/b"},
      {{"c/d;q=\"0.5\"", "a/b;q=0.1"}, {"c/d", "a/b"}, "", "a/b"},
      // An empty media range ends its line.
      {{"c/d, ,a/b"}, ab_cd, "", "c/d"},
      {{",a/b"}, {"c/d", "a/b"}, "", "c/d"},
      // Offers are compared without parameters and returned as given.
      {{"a/b"}, {"a/b; charset=utf-8"}, "", "a/b; charset=utf-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NegotiateContentType(AcceptLines(c.accept), c.offers, c.default_offer), c.expected)
        << ::testing::PrintToString(c.accept) << " offers " << ::testing::PrintToString(c.offers);
  }
}

TEST(ParseAcceptTest, QualityForms) {
  http::Headers headers = AcceptLines({"a/b;q=0.25 , c/d;q=1, e/f;q=0."});
  std::vector<AcceptSpec> specs = ParseAccept(headers);
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].value, "a/b");
  EXPECT_DOUBLE_EQ(specs[0].quality, 0.25);
  EXPECT_DOUBLE_EQ(specs[1].quality, 1);
  EXPECT_DOUBLE_EQ(specs[2].quality, 0);
}

TEST(ParseAcceptTest, VeryLongQualityStaysANumber) {
  http::Headers headers = AcceptLines({"a/b;q=0." + std::string(400, '9') + ", c/d;q=1"});
  std::vector<AcceptSpec> specs = ParseAccept(headers);
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_GT(specs[0].quality, 0.99);
  EXPECT_LT(specs[0].quality, 1);
  EXPECT_EQ(NegotiateContentType(headers, {"a/b", "c/d"}, ""), "c/d");
}

TEST(ParseMediaTypeTest, Table) {
  struct Case {
    std::string value;
    std::string media_type;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"application/json", "application/json", ""},
      {"Application/JSON; charset=UTF-8", "application/json", ""},
      {"  text/plain ; a=b", "text/plain", ""},
      {"text", "text", ""},
      {"text/plain;", "text/plain", ""},
      {"text/plain; a=1; A=1", "text/plain", ""},
      {"text/plain; a=\"quoted ; value\"", "text/plain", ""},
      {"", "", "mime: no media type"},
      {"/json", "", "mime: no media type"},
      {"text json", "", "mime: expected slash after first token"},
      {"text/", "", "mime: expected token after slash"},
      {"text/plain extra", "", "mime: unexpected content after media subtype"},
      {"text/plain; charset", "", "mime: invalid media parameter"},
      {"text/plain; a=\"unterminated", "", "mime: invalid media parameter"},
      {"text/plain; a=1; a=2", "", "mime: duplicate parameter name"},
  };
  for (const auto& c : cases) {
    MediaTypeResult got = ParseMediaType(c.value);
    EXPECT_EQ(got.media_type, c.media_type) << c.value;
    EXPECT_EQ(got.error, c.error) << c.value;
  }
}

TEST(RequestContentTypeTest, MissingIsOctetStreamAndBadIsAParseFailure) {
  http::Headers headers;
  EXPECT_EQ(RequestContentType(headers).media_type, "application/octet-stream");
  headers.Set("Content-Type", "");
  EXPECT_EQ(RequestContentType(headers).media_type, "application/octet-stream");

  headers.Set("Content-Type", "a b");
  ContentTypeResult bad = RequestContentType(headers);
  ASSERT_NE(bad.error, nullptr);
  const auto* failure = dynamic_cast<const ParseFailure*>(bad.error.get());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->Name(), "Content-Type");
  EXPECT_EQ(failure->In(), "header");
  EXPECT_EQ(failure->Value(), "a b");
  EXPECT_EQ(failure->Text(),
            "parsing Content-Type header from \"a b\" failed, because mime: expected slash after "
            "first token");
}

TEST(MediaTypeAcceptedTest, Table) {
  const std::vector<std::string> yang = {"application/yang-data+json"};
  struct Case {
    std::vector<std::string> allowed;
    std::string media_type;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{}, "anything/at-all", true},
      {yang, "application/yang-data+json", true},
      {yang, "APPLICATION/YANG-DATA+JSON", true},
      {yang, "application/json", false},
      {{"text/plain", "*/*"}, "image/png", true},
      {{"TEXT/*"}, "text/plain", true},
      {{"text/*"}, "text", false},
      {{"text/*"}, "textual/plain", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MediaTypeAccepted(c.allowed, c.media_type), c.accepted)
        << c.media_type << " in " << ::testing::PrintToString(c.allowed);
  }
}

}  // namespace
}  // namespace tandor::openapi
