#pragma once

#include <string>
#include <string_view>

#include "http/result.h"

namespace tandor::http {

// A system's message with a lower-case first letter, as error texts are written here
// ("address already in use", "input/output error").
std::string SystemText(std::string_view message);

// SystemText of the errno value's message.
std::string ErrnoText(int error_number);

// "<call>: <errno text>", coded with the errno, for example "bind: address already in use".
Error SystemError(int error_number, std::string_view call);

}  // namespace tandor::http
