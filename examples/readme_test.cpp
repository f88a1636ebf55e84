/*
 * Compares the code blocks quoted in the README with the files they come from. The test walks from
 * marker to marker, cuts out the block after each, reads the named file and reports the first
 * differing line. At the end it checks which files were quoted.
 */
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string ReadFile(const std::string& path) {
  // Paths are relative, so the test must run from the directory that holds README.md. A file that
  // cannot be opened yields an empty text.
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The first line (from 1) where the two texts differ.
int FirstDifferentLine(const std::string& a, const std::string& b) {
  std::istringstream in_a(a);
  std::istringstream in_b(b);
  std::string line_a;
  std::string line_b;
  int line = 1;
  while (std::getline(in_a, line_a) && std::getline(in_b, line_b) && line_a == line_b) ++line;
  // If one text ends early, this is the line after the last common one.
  return line;
}

// The README shows the example's files as code blocks, each after a "<!-- quote: path -->" line;
// every such block must be the file as it is.
TEST(Readme, QuotesTheExampleFilesAsTheyAre) {
  const std::string readme = ReadFile("README.md");
  const std::string marker = "<!-- quote: ";
  const std::string fence = "```cpp\n";
  std::set<std::string> quoted;
  for (size_t at = readme.find(marker); at != std::string::npos; at = readme.find(marker, at + 1)) {
    const size_t path_end = readme.find(" -->\n", at);
    ASSERT_NE(path_end, std::string::npos);
    const std::string path = readme.substr(at + marker.size(), path_end - at - marker.size());
    // 5 is the length of the marker's end, including its newline.
    const size_t open = path_end + 5;
    ASSERT_EQ(readme.compare(open, fence.size(), fence), 0) << path << ": no code block follows";
    const size_t close = readme.find("\n```\n", open);
    ASSERT_NE(close, std::string::npos) << path;
    // The + 1 keeps the newline before the closing fence, as it is the file's last character.
    const std::string block = readme.substr(open + fence.size(), close + 1 - open - fence.size());
    const std::string file = ReadFile(path);
    EXPECT_TRUE(block == file) << path << " differs from its copy in the README from line "
                               << FirstDifferentLine(block, file);
    quoted.insert(path);
  }
  // Without this, a README with no markers would pass, since the loop would check nothing.
  EXPECT_EQ(quoted, (std::set<std::string>{"examples/physical_interface_handler.cpp",
                                           "examples/physical_interface_handler_test.cpp",
                                           "examples/physical_interface_store.cpp"}));
}

}  // namespace
