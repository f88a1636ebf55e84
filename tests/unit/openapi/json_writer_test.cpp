/*
 * Checks the text JsonWriter appends to a string, first for escaping and then for separators.
 */
#include "openapi/json_writer.h"

#include <gtest/gtest.h>

namespace tandor::openapi {
namespace {

std::string Written(std::string_view text, bool escape_html) {
  std::string out;
  JsonWriter(out, escape_html).String(text);
  return out;
}

TEST(JsonWriterTest, EscapesStrings) {
  struct Case {
    std::string_view in;
    bool escape_html;
    std::string_view out;
  };
  // With escape_html off, <, > and & stay as they are, but U+2028 and U+2029 are still escaped.
  // The last input gives its length because a plain literal would end at the NUL.
  const Case cases[] = {
      {"plain", false, R"("plain")"},
      {"a\"b\\c", false, R"("a\"b\\c")"},
      {"\n\r\t\x01\x1f", false, R"("\n\r\t\u0001\u001f")"},
      {"<a&b>", false, R"("<a&b>")"},
      {"<a&b>", true, R"("\u003ca\u0026b\u003e")"},
      {"x\xe2\x80\xa8y\xe2\x80\xa9", false, R"("x\u2028y\u2029")"},
      {"caf\xc3\xa9", true, "\"caf\xc3\xa9\""},
      {std::string_view("\0z", 2), false, R"("\u0000z")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written(c.in, c.escape_html), c.out) << c.in;
  }
}

// The caller never writes a separator; the writer places them, also after the empty object.
TEST(JsonWriterTest, PlacesCommasAndColons) {
  std::string out;
  JsonWriter w(out, false);
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Int(-1);
  w.Bool(true);
  w.Null();
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  w.Key("b");
  w.String("");
  w.EndObject();
  EXPECT_EQ(out, R"({"a":[-1,true,null,{}],"b":""})");
}

}  // namespace
}  // namespace tandor::openapi
