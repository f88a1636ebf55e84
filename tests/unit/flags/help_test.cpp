/*
 * Compares the generated help text as a whole, including blank lines and padding, and checks how a
 * program path is cut down to the name shown.
 */
#include "flags/help.h"

#include <gtest/gtest.h>

#include <string>

namespace tandor::flags {
namespace {

// The widest option, "--longer-name=", puts the help column at 21, which leaves 21 of the 42
// characters for text. A word longer than that is split with a hyphen: 20 letters plus "-". The
// default and the environment name wrap along with the help text.
TEST(HelpText, AlignsWrapsAndAnnotates) {
  std::string text;
  int64_t number = 0;
  const Option options[] = {
      {"a", "short help", "", "", Kind::kText, &text},
      {"longer-name", "wraps at spaces onto continuation lines", "9", "NUM", Kind::kInteger,
       &number},
      {"w", "abcdefghijklmnopqrstuvwxyz", "", "", Kind::kText, &text},
  };
  EXPECT_EQ(HelpText("prog",
                     "  First line  \n\n  second line that is rather long and wraps at the width\n",
                     options, 42),
            "Usage:\n"
            "  prog [OPTIONS]\n"
            "\n"
            "First line\n"
            "\n"
            "second line that is rather long and wraps\n"
            "at the width\n"
            "\n"
            "\n"
            "Application Options:\n"
            "      --a=           short help\n"
            "      --longer-name= wraps at spaces onto\n"
            "                     continuation lines\n"
            "                     (default: 9) [$NUM]\n"
            "      --w=           abcdefghijklmnopqrst-\n"
            "                     uvwxyz\n"
            "\n"
            "Help Options:\n"
            "  -h, --help         Show this help\n"
            "                     message\n"
            "\n");
}

// Trailing slashes are dropped before the last component is taken; a path of just a slash stays
// "/", and an empty one becomes ".".
TEST(CommandName, LastPathComponent) {
  EXPECT_EQ(CommandName("/usr/local/bin/tandor-server"), "tandor-server");
  EXPECT_EQ(CommandName("./tandor-server"), "tandor-server");
  EXPECT_EQ(CommandName("tandor-server"), "tandor-server");
  EXPECT_EQ(CommandName("dir/prog/"), "prog");
  EXPECT_EQ(CommandName("/"), "/");
  EXPECT_EQ(CommandName(""), ".");
}

}  // namespace
}  // namespace tandor::flags
