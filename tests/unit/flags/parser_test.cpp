/*
 * Exercises Parse on a command line, an environment and defaults. The fixture's Run builds an
 * option table that points into the member f and looks up environment variables in the map env, so
 * a test sets env, runs some arguments and then reads f. ExpectError does the same for failures
 * and compares the complete message. Because f outlives a single Run, tests that run twice also
 * see what the earlier run left behind.
 */
#include "flags/parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tandor::flags {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// One option of every kind, some with defaults and environment variables.
struct Fields {
  std::string name;
  // The zero start values differ from the declared defaults of wait and size, so a test can tell a
  // default that was applied from a field that was left alone.
  int64_t count = 0;
  nanoseconds wait{};
  int64_t size = 0;
  std::string file;
  std::vector<std::string> tags;
};

class ParserTest : public ::testing::Test {
 protected:
  // Takes the arguments without a program name.
  ParseResult Run(std::vector<std::string> args) {
    const std::vector<Option> options = {
        {"name", "a name", "anon", "NAME", Kind::kText, &f.name},
        {"count", "a count", "", "COUNT", Kind::kInteger, &f.count},
        {"wait", "a wait", "5s", "", Kind::kDuration, &f.wait},
        {"size", "a size", "1k", "", Kind::kByteSize, &f.size},
        {"file", "a file", "", "", Kind::kFileName, &f.file},
        {"tag", "tags", "", "", Kind::kTextList, &f.tags},
    };
    // An absent name yields nullopt, while a name mapped to an empty string yields that string.
    // Parse treats the two differently, so the lookup must keep them apart.
    return Parse(options, args, [this](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  }

  // args must not be empty, since its first element labels a failed outcome check.
  void ExpectError(std::vector<std::string> args, const std::string& message) {
    const ParseResult result = Run(args);
    EXPECT_EQ(result.outcome, Outcome::kError) << args.front();
    EXPECT_EQ(result.message, message);
  }

  // Parse writes through pointers to these fields. GoogleTest builds a new fixture for each test,
  // so nothing carries over from one test to the next.
  Fields f;
  std::map<std::string, std::string> env;
};

TEST_F(ParserTest, DefaultsFillWhatTheCommandLineLeavesOut) {
  ASSERT_EQ(Run({}).outcome, Outcome::kOk);
  EXPECT_EQ(f.name, "anon");
  EXPECT_EQ(f.count, 0);
  EXPECT_EQ(f.wait, seconds(5));
  EXPECT_EQ(f.size, 1000);
  EXPECT_EQ(f.file, "");
  EXPECT_TRUE(f.tags.empty());
}

TEST_F(ParserTest, BothValueFormsAndLastValueWins) {
  ASSERT_EQ(
      Run({"--name", "a", "--count=3", "--wait", "1m", "--size=2 kb", "--file", "x/y", "--name=b"})
          .outcome,
      Outcome::kOk);
  EXPECT_EQ(f.name, "b");
  EXPECT_EQ(f.count, 3);
  EXPECT_EQ(f.wait, seconds(60));
  EXPECT_EQ(f.size, 2000);
  EXPECT_EQ(f.file, "x/y");
}

TEST_F(ParserTest, ListCollectsAndTheCommandLineReplacesPreviousContent) {
  // Content from before the run shows that the first --tag clears the list instead of appending to
  // it. "--tag=" then adds an empty element.
  f.tags = {"stale"};
  ASSERT_EQ(Run({"--tag", "a", "--tag=", "--tag", "b"}).outcome, Outcome::kOk);
  EXPECT_EQ(f.tags, (std::vector<std::string>{"a", "", "b"}));
}

TEST_F(ParserTest, EnvironmentBeatsDefaultAndCommandLineBeatsEnvironment) {
  env = {{"NAME", ""}, {"COUNT", "8080"}};
  ASSERT_EQ(Run({}).outcome, Outcome::kOk);
  EXPECT_EQ(f.name, "");  // set but empty still counts
  EXPECT_EQ(f.count, 8080);

  ASSERT_EQ(Run({"--count", "9090", "--name=x"}).outcome, Outcome::kOk);
  EXPECT_EQ(f.count, 9090);
  EXPECT_EQ(f.name, "x");
}

TEST_F(ParserTest, UnconvertibleEnvironmentLeavesZeroSilently) {
  env = {{"COUNT", "abc"}};
  // A start value other than zero proves that the failed conversion writes 0 rather than leaving
  // the field as it was.
  f.count = 77;
  const ParseResult result = Run({});
  EXPECT_EQ(result.outcome, Outcome::kOk);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(f.count, 0);
}

TEST_F(ParserTest, EnvironmentAndDefaultsAreNeitherUnquotedNorAppliedAfterAnError) {
  env = {{"NAME", "\"quoted\""}};
  ASSERT_EQ(Run({}).outcome, Outcome::kOk);
  EXPECT_EQ(f.name, "\"quoted\"");

  // Clears what the first run stored, so that the empty name and zero wait can come from the
  // failed run alone. A wait of 5s would mean that the defaults had been applied despite the
  // error.
  Fields before;
  f = before;
  EXPECT_EQ(Run({"--nosuch"}).outcome, Outcome::kError);
  EXPECT_EQ(f.name, "");
  EXPECT_EQ(f.wait, nanoseconds(0));
}

// Unquoting comes before conversion, which is why "12" in quotes is still a valid integer. Text
// that starts with a quote but isn't properly closed is an error for the flag, not a literal
// value.
TEST_F(ParserTest, CommandLineValuesAreUnquoted) {
  ASSERT_EQ(Run({"--name", R"("a \"b\"")", "--file=\"x\\ty\"", "--count", "\"12\""}).outcome,
            Outcome::kOk);
  EXPECT_EQ(f.name, "a \"b\"");
  EXPECT_EQ(f.file, "x\ty");
  EXPECT_EQ(f.count, 12);
  // Only a leading quote triggers unquoting.
  ASSERT_EQ(Run({"--name", "a\"b"}).outcome, Outcome::kOk);
  EXPECT_EQ(f.name, "a\"b");
  ExpectError({"--name", "\"open"},
              "invalid argument for flag `--name' (expected text): invalid quoted text: '\"open'");
}

// A plain word, a single dash and a name with three dashes are skipped without an error.
// Everything after "--" is ignored too, so count stays 1 and the unknown flag isn't reported.
TEST_F(ParserTest, DoubleDashEndsAndOtherArgumentsAreIgnored) {
  ASSERT_EQ(Run({"word", "--count", "1", "-", "---x", "--", "--count", "2", "--nosuch"}).outcome,
            Outcome::kOk);
  EXPECT_EQ(f.count, 1);
}

TEST_F(ParserTest, NextArgumentRule) {
  // A numeric option may take a negative number; "=" values are never refused.
  ASSERT_EQ(Run({"--count", "-1", "--wait", "-2s", "--name=-x", "--file", "---y"}).outcome,
            Outcome::kOk);
  EXPECT_EQ(f.count, -1);
  EXPECT_EQ(f.wait, seconds(-2));
  EXPECT_EQ(f.name, "-x");
  EXPECT_EQ(f.file, "---y");

  // A separate argument that looks like an option isn't taken as a value. For a text option that
  // includes "-1", and a numeric option refuses "-x" because it isn't a negative number. "---y"
  // above doesn't count as an option and is accepted.
  ExpectError({"--name", "-x"}, "expected argument for flag `--name', but got option `-x'");
  ExpectError({"--name", "-1"}, "expected argument for flag `--name', but got option `-1'");
  ExpectError({"--count", "--name"},
              "expected argument for flag `--count', but got option `--name'");
  ExpectError({"--count", "-x"}, "expected argument for flag `--count', but got option `-x'");
  ExpectError({"--name", "--"}, "expected argument for flag `--name', but got double dash `--'");
  ExpectError({"--wait"}, "expected argument for flag `--wait'");
}

TEST_F(ParserTest, ConversionErrorsNameTheFlagAndKind) {
  ExpectError({"--count", "x"},
              "invalid argument for flag `--count' (expected integer): invalid integer: 'x'");
  ExpectError({"--wait=1"},
              "invalid argument for flag `--wait' (expected duration): missing unit in duration: "
              "'1'");
  // "-1" gets past the next-argument rule since a byte size is numeric; it's the converter that
  // refuses it.
  ExpectError({"--size", "-1"},
              "invalid argument for flag `--size' (expected byte size): invalid size: '-1'");
}

// Names match exactly, with no case folding and no abbreviations. In a group of short flags the
// first unknown one is reported, "x" for "-xh", and a short name is a whole UTF-8 character rather
// than one byte. "--=" has an empty name.
TEST_F(ParserTest, UnknownNamesAsTyped) {
  ExpectError({"--nosuch"}, "unknown flag `nosuch'");
  ExpectError({"--nosuch=1"}, "unknown flag `nosuch'");
  ExpectError({"--Name", "x"}, "unknown flag `Name'");
  ExpectError({"--nam", "x"}, "unknown flag `nam'");
  ExpectError({"-x"}, "unknown flag `x'");
  ExpectError({"-xh"}, "unknown flag `x'");
  ExpectError({"-\xC3\xA9"}, "unknown flag `\xC3\xA9'");
  ExpectError({"--="}, "unknown flag `'");
}

// Arguments are handled from left to right, and whichever of help or an error comes first decides
// the outcome. In "-hx" the h is met before the unknown x, and the bad "--count=x" after --help
// isn't converted.
TEST_F(ParserTest, HelpStopsParsingUnlessAnErrorCameFirst) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"},
                                               {"--help"},
                                               {"--help", "--nosuch"},
                                               {"-hx"},
                                               {"--count", "1", "--help", "--count=x"}}) {
    EXPECT_EQ(Run(args).outcome, Outcome::kHelp) << args.front();
  }
  ExpectError({"--nosuch", "--help"}, "unknown flag `nosuch'");
  ExpectError({"--help=x"}, "bool flag `-h, --help' cannot have an argument");
  ExpectError({"-h=x"}, "bool flag `-h, --help' cannot have an argument");
  // After the double dash "--help" is no longer an option, so the run succeeds.
  EXPECT_EQ(Run({"--", "--help"}).outcome, Outcome::kOk);
}

}  // namespace
}  // namespace tandor::flags
