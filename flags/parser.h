#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "flags/option.h"

namespace tandor::flags {

enum class Outcome {
  kOk,
  kHelp,   // -h or --help came before any error
  kError,  // message holds the one-line error
};

struct ParseResult {
  Outcome outcome = Outcome::kOk;
  std::string message;
};

// The value of an environment variable, nullopt when it is not set (set but empty is "").
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

std::optional<std::string> ProcessEnvironment(std::string_view name);

// Parses the arguments after the program path into the options' targets, left to right, stopping
// at the first error or help request. Long options only ("--name value", "--name=value") plus
// -h/--help; "--" ends processing; other non-option arguments are ignored. Only after a clean
// parse does every option not on the command line take its environment value, else its default
// text; values that do not convert leave the field at zero without a message.
ParseResult Parse(std::span<const Option> options, std::span<const std::string> args,
                  const EnvLookup& env);

}  // namespace tandor::flags
