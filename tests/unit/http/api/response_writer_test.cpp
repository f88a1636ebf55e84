/*
 * Checks how ResponseWriter keeps a body handed over by WriteStatic and when that body becomes an
 * owned string. The first part compares data pointers to show that nothing was copied; the table
 * then mixes WriteStatic, Write and Body() and expects the text in call order.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/api/handler.h"

namespace tandor::http {
namespace {

TEST(ResponseWriterTest, StaticBytesAreReferredToUntilSomethingIsAppended) {
  static const std::string kDocument(100000, 'd');
  ResponseWriter w;
  w.WriteStatic(kDocument);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.BodyBytes().data(), kDocument.data()) << "no copy";
  std::string storage;
  std::string_view body = w.ReleaseBody(storage);
  EXPECT_EQ(body.data(), kDocument.data());
  EXPECT_TRUE(storage.empty());
  EXPECT_EQ(w.BodyBytes(), "");

  struct Case {
    std::string name;
    void (*write)(ResponseWriter&);
    std::string body;
  } cases[] = {
      {"static, then written", [](ResponseWriter& w) { w.WriteStatic("ab"), w.Write("cd"); },
       "abcd"},
      {"written, then static", [](ResponseWriter& w) { w.Write("ab"), w.WriteStatic("cd"); },
       "abcd"},
      {"static twice", [](ResponseWriter& w) { w.WriteStatic("ab"), w.WriteStatic("cd"); }, "abcd"},
      {"static, then edited", [](ResponseWriter& w) { w.WriteStatic("ab"), w.Body() += "!"; },
       "ab!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseWriter mixed;
    c.write(mixed);
    EXPECT_EQ(mixed.BodyBytes(), c.body);
    // A mixed body ends up in the caller's string, so both the returned view and the string hold
    // the text, whereas the purely static document above left it empty.
    std::string owned;
    EXPECT_EQ(mixed.ReleaseBody(owned), c.body);
    EXPECT_EQ(owned, c.body);
  }
  ResponseWriter reset;
  reset.WriteStatic("ab");
  reset.Reset();
  EXPECT_EQ(reset.BodyBytes(), "");
}

}  // namespace
}  // namespace tandor::http
