#include "http/tls/pem.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tandor::http {
namespace {

using Blocks = std::vector<std::pair<std::string, std::string>>;

Blocks Parse(std::string_view text) {
  Blocks out;
  for (PemBlock& block : ParsePem(text)) out.emplace_back(block.type, block.der);
  return out;
}

TEST(Pem, FindsEveryWellFormedBlock) {
  const std::string hi = "-----BEGIN A-----\naGk=\n-----END A-----\n";
  struct Case {
    const char* name;
    std::string text;
    Blocks blocks;
  } cases[] = {
      {"one block", hi, {{"A", "hi"}}},
      {"label with spaces",
       "-----BEGIN EC PRIVATE KEY-----\nYQ==\n-----END EC PRIVATE KEY-----",
       {{"EC PRIVATE KEY", "a"}}},
      {"lines of base64",
       "-----BEGIN A-----\naGVs\nbG8g\nd29y\nbGQ=\n-----END A-----\n",
       {{"A", "hello world"}}},
      {"CRLF and blanks",
       "-----BEGIN A-----\r\n aGVs\tbG8=  \r\n-----END A-----\r\n",
       {{"A", "hello"}}},
      {"no padding", "-----BEGIN A-----\naGk\n-----END A-----", {{"A", "hi"}}},
      {"garbage between blocks",
       "comment\n" + hi + "Subject: x\n\n-----\n-----BEGIN B-----\nYQ==\n-----END B-----\ntail",
       {{"A", "hi"}, {"B", "a"}}},
      {"RFC 1421 headers",
       "-----BEGIN A-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: x\n\naGk=\n-----END A-----\n",
       {{"A", "hi"}}},
      {"bad base64 skips the block",
       "-----BEGIN A-----\naG!k\n-----END A-----\n" + hi,
       {{"A", "hi"}}},
      {"bad padding skips the block",
       "-----BEGIN A-----\naGk===\n-----END A-----\n" + hi,
       {{"A", "hi"}}},
      {"empty content skips the block",
       "-----BEGIN A-----\n\n-----END A-----\n" + hi,
       {{"A", "hi"}}},
      {"BEGIN without its dashes on the line", "-----BEGIN A\n-----\n" + hi, {{"A", "hi"}}},
      {"missing END ends the input", hi + "-----BEGIN B-----\nYQ==\n" + hi, {{"A", "hi"}}},
      {"END of another label", "-----BEGIN A-----\naGk=\n-----END B-----\n", {}},
      {"no PEM at all", "just words\n", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.text), c.blocks);
  }
}

}  // namespace
}  // namespace tandor::http
