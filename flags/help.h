#pragma once

#include <span>
#include <string>
#include <string_view>

#include "flags/option.h"

namespace tandor::flags {

// The help output for "command [OPTIONS]" wrapped to width columns, ending in an empty line.
std::string HelpText(std::string_view command, std::string_view long_description,
                     std::span<const Option> options, int width);

// Columns of the terminal on standard input, 80 when it has none.
int TerminalWidth();

// The last path component of the program path, as the help shows it.
std::string CommandName(std::string_view program_path);

}  // namespace tandor::flags
