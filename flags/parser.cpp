/*
 * Parses command-line arguments into option fields, then fills the options that were not given
 * from the environment or their default text. ArgumentParser moves one cursor through the
 * arguments, and an option without "=" advances it once more to take its value. The parser also
 * records which options were set; Parse reads that record only after a successful run, so after an
 * error or a help request no fallback is applied, though fields set earlier keep their new values.
 */
#include "flags/parser.h"

#include <cstdlib>
#include <vector>

#include "flags/convert.h"

namespace tandor::flags {
namespace {

constexpr std::string_view kHelpName = "-h, --help";

// "-x..." or "--x..." where x is not a dash; "-", "--" and "---x" are plain arguments.
bool LooksLikeOption(std::string_view arg) {
  if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') return true;
  return arg.size() > 2 && arg[0] == '-' && arg[1] == '-' && arg[2] != '-';
}

// One digit after the dash is enough, since the converter judges the rest. "-.5s" does not qualify
// and has to be given as "--name=-.5s".
bool IsNegativeNumber(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

// Byte length of the UTF-8 character that starts s, so an unknown short name is shown whole.
size_t CharacterLength(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // A character cut off by the end of the text counts as one byte, which keeps the length within
  // s.
  return n <= s.size() ? n : 1;
}

ParseResult Error(std::string message) { return {Outcome::kError, std::move(message)}; }

ParseResult UnknownFlag(std::string_view name) {
  return Error("unknown flag `" + std::string(name) + "'");
}

class ArgumentParser {
 public:
  ArgumentParser(std::span<const Option> options, std::span<const std::string> args)
      : options_(options), args_(args), seen_(options.size(), false) {}

  ParseResult Run() {
    while (next_ < args_.size()) {
      // The cursor moves before the argument is handled, so Set finds a separate value at next_.
      const std::string_view arg = args_[next_++];
      if (arg == "--") break;
      if (!LooksLikeOption(arg)) continue;
      // LooksLikeOption has ensured at least two bytes, so arg[1] exists and neither body is
      // empty.
      ParseResult result = arg[1] == '-' ? Long(arg.substr(2)) : Short(arg.substr(1));
      if (result.outcome != Outcome::kOk) return result;
    }
    return {};
  }

  bool Seen(size_t index) const { return seen_[index]; }

 private:
  ParseResult Long(std::string_view body) {
    const size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    std::optional<std::string_view> value;
    // "--name=" yields an empty value, not a missing one, so the next argument is not consumed.
    if (equals != std::string_view::npos) value = body.substr(equals + 1);

    // Tested before the table, so an option declared with the name "help" can never be reached.
    if (name == "help") return Help(value);
    for (size_t i = 0; i < options_.size(); ++i) {
      if (options_[i].name == name) return Set(i, value);
    }
    return UnknownFlag(name);
  }

  // Only -h exists, so of joined letters ("-hx") the first decides; "-h=x" gives the help a value.
  static ParseResult Short(std::string_view body) {
    std::optional<std::string_view> value;
    if (body.size() > 1 && body[1] == '=') {
      value = body.substr(2);
      body = body.substr(0, 1);
    }
    const std::string_view letter = body.substr(0, CharacterLength(body));
    if (letter != "h") return UnknownFlag(letter);
    return Help(value);
  }

  static ParseResult Help(std::optional<std::string_view> value) {
    if (value) return Error("bool flag `" + std::string(kHelpName) + "' cannot have an argument");
    return {Outcome::kHelp, {}};
  }

  ParseResult Set(size_t index, std::optional<std::string_view> value) {
    const Option& option = options_[index];
    const std::string flag = "--" + std::string(option.name);
    if (!value) {
      if (next_ == args_.size()) return Error("expected argument for flag `" + flag + "'");
      const std::string_view next = args_[next_++];
      // "-5" may follow an integer option as its value, but after a text option it is taken for a
      // forgotten argument. The "=" form skips this test and accepts any text.
      if (LooksLikeOption(next) && !(IsNumeric(option.kind) && IsNegativeNumber(next))) {
        return Error("expected argument for flag `" + flag + "', but got option `" +
                     std::string(next) + "'");
      }
      // Needs its own test because LooksLikeOption is false for "--". A lone "-" passes both tests
      // and becomes the value.
      if (next == "--") {
        return Error("expected argument for flag `" + flag + "', but got double dash `--'");
      }
      value = next;
    }

    std::string text(*value);
    std::string error;
    // Only a value that starts with a double quote is unquoted; in any other value backslashes
    // stay as they are.
    if (!text.empty() && text[0] == '"') {
      Converted<std::string> unquoted = Unquote(text);
      error = unquoted.error;
      text = std::move(unquoted.value);
    }
    if (error.empty()) {
      // The first occurrence drops what the list held before, and later ones append. It runs only
      // after unquoting has succeeded, so a badly quoted value leaves the old list alone.
      if (option.kind == Kind::kTextList && !seen_[index]) Reset(option);
      error = Assign(option, text);
    }
    if (!error.empty()) {
      return Error("invalid argument for flag `" + flag + "' (expected " +
                   std::string(KindName(option.kind)) + "): " + error);
    }
    // Reached only on success. It both lets the next occurrence of a list append and keeps Parse
    // from applying the fallback.
    seen_[index] = true;
    return {};
  }

  std::span<const Option> options_;
  std::span<const std::string> args_;
  size_t next_ = 0;
  std::vector<bool> seen_;
};

}  // namespace

std::optional<std::string> ProcessEnvironment(std::string_view name) {
  // getenv needs a terminated string, which a view does not promise. The result is copied because
  // a later change to the environment may invalidate the pointer.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

ParseResult Parse(std::span<const Option> options, std::span<const std::string> args,
                  const EnvLookup& env) {
  ArgumentParser parser(options, args);
  ParseResult result = parser.Run();
  if (result.outcome != Outcome::kOk) return result;

  for (size_t i = 0; i < options.size(); ++i) {
    const Option& option = options[i];
    if (parser.Seen(i)) continue;
    std::optional<std::string> text;
    if (!option.env.empty()) text = env(option.env);
    // A variable that is set but empty still counts as a value and suppresses the default: an
    // integer option then ends up as 0, not as its default.
    if (!text && !option.default_text.empty()) text = std::string(option.default_text);
    // With neither source, the field keeps what it held before the call.
    if (!text) continue;
    // Needed for lists, because Assign appends to them. The fallback text is not unquoted and
    // becomes a single element.
    Reset(option);
    // A value that does not convert leaves the zero value: environment and defaults are not
    // the user's command line, so they get no message.
    if (!Assign(option, *text).empty()) Reset(option);
  }
  return result;
}

}  // namespace tandor::flags
