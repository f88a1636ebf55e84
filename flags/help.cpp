/*
 * Builds the help screen as one string, and finds the terminal width and the command name that a
 * caller can pass in. The option list is walked twice: first to find the column where descriptions
 * start, then to write one row per option with its description wrapped to the right of that
 * column. Widths and columns are counted in bytes. Nothing is printed here.
 */
#include "flags/help.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace tandor::flags {
namespace {

constexpr int kDefaultWidth = 80;
constexpr size_t kMinimumTextWidth = 10;
constexpr std::string_view kHelpOption = "  -h, --help";
constexpr std::string_view kHelpDescription = "Show this help message";

// Text of nothing but white space gives an empty view, which Wrap relies on to recognize blank
// lines.
std::string_view Trim(std::string_view s) {
  const size_t begin = s.find_first_not_of(" \t\r\n\v\f");
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r\n\v\f") - begin + 1);
}

// Wraps each line of text at spaces into pieces of at most width bytes; continuation lines get
// the prefix. A word longer than the width is split with a hyphen.
std::string Wrap(std::string_view text, size_t width, std::string_view prefix) {
  // The minimum guarantees progress: with a width of 0 the cut at width - 1 below would wrap
  // around. A very narrow terminal therefore gets lines longer than it can show.
  width = std::max(width, kMinimumTextWidth);
  std::string out;
  bool first_line = true;
  while (true) {
    const size_t feed = text.find('\n');
    std::string_view line = Trim(text.substr(0, feed));
    std::string wrapped;
    while (line.size() > width) {
      // The line is trimmed, so a space found here is never at position 0 and each pass shortens
      // the line.
      size_t cut = line.substr(0, width).rfind(' ');
      std::string_view suffix;
      if (cut == std::string_view::npos) {
        // Leaves one byte for the hyphen: at width 10, a word of 15 letters becomes 9 letters and
        // "-", then the other 6.
        cut = width - 1;
        suffix = "-";
      }
      if (!wrapped.empty()) wrapped.append("\n").append(prefix);
      wrapped.append(Trim(line.substr(0, cut))).append(suffix);
      line = Trim(line.substr(cut));
    }
    if (!line.empty()) {
      if (!wrapped.empty()) wrapped.append("\n").append(prefix);
      wrapped.append(line);
    }
    if (!first_line) {
      out += '\n';
      // A blank input line stays empty instead of ending up as a run of indent spaces.
      if (!wrapped.empty()) out.append(prefix);
    }
    out += wrapped;
    first_line = false;
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return out;
}

// The six leading spaces put "--" under the "--" of "  -h, --help".
std::string OptionText(const Option& option) { return "      --" + std::string(option.name) + "="; }

std::string Description(const Option& option) {
  std::string text(option.help);
  if (!option.default_text.empty()) text.append(" (default: ").append(option.default_text) += ')';
  if (!option.env.empty()) text.append(" [$").append(option.env) += ']';
  return text;
}

void AppendRow(std::string& out, std::string_view left, std::string_view description, size_t column,
               int width) {
  // The subtraction is unsigned, so column must not be smaller than the left text. HelpText
  // ensures this by measuring every row first.
  out.append(left).append(column - left.size(), ' ');
  // If the column lies beyond the width, the difference is clamped to 0 before the cast, and Wrap
  // then raises it to its minimum.
  out.append(Wrap(description, static_cast<size_t>(std::max(0, width - static_cast<int>(column))),
                  std::string(column, ' ')));
  out += '\n';
}

}  // namespace

std::string HelpText(std::string_view command, std::string_view long_description,
                     std::span<const Option> options, int width) {
  // Every description starts one column after the longest option text.
  size_t column = kHelpOption.size();
  for (const Option& option : options) column = std::max(column, OptionText(option).size());
  // One space after the longest text: an option named "listen" takes 15 bytes, so descriptions
  // start after 16. Without options the help row's 12 bytes give 13.
  ++column;

  std::string out = "Usage:\n  ";
  out.append(command).append(" [OPTIONS]\n");
  if (!long_description.empty()) {
    out.append("\n").append(Wrap(long_description, static_cast<size_t>(std::max(0, width)), ""));
    out += '\n';
  }
  out.append("\nApplication Options:\n");
  for (const Option& option : options) {
    AppendRow(out, OptionText(option), Description(option), column, width);
  }
  out.append("\nHelp Options:\n");
  AppendRow(out, kHelpOption, kHelpDescription, column, width);
  out += '\n';
  return out;
}

int TerminalWidth() {
  winsize size{};
  // A terminal may answer with 0 columns when its size is unknown, which counts as no answer.
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultWidth;
  return size.ws_col;
}

std::string CommandName(std::string_view program_path) {
  if (program_path.empty()) return ".";
  // Trailing slashes are ignored, so "/usr/bin/app/" gives "app"; a path of slashes only gives
  // "/".
  const size_t end = program_path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  program_path = program_path.substr(0, end + 1);
  // Without a slash rfind returns npos, and npos + 1 is 0, so the whole name is kept.
  return std::string(program_path.substr(program_path.rfind('/') + 1));
}

}  // namespace tandor::flags
