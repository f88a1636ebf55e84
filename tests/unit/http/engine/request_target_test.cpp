/*
 * Runs a table of request targets through EscapedPath: percent escapes stay encoded, the cut comes
 * at the first '?', and an authority without a path yields "/".
 */
#include "http/engine/request_target.h"

#include <gtest/gtest.h>

namespace tandor::http {
namespace {

TEST(EscapedPath, IsTheTargetWithoutQueryAndAuthority) {
  struct Case {
    const char* target;
    const char* path;
  };
  for (const Case& c : {Case{"/a/b%2Fc?x=1?y", "/a/b%2Fc"}, Case{"/", "/"}, Case{"*", "*"},
                        Case{"http://host:8080/p/q?x", "/p/q"}, Case{"https://host", "/"},
                        Case{"/only?", "/only"}}) {
    EXPECT_EQ(EscapedPath(c.target), c.path) << c.target;
  }
}

}  // namespace
}  // namespace tandor::http
