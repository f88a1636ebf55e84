#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "http/api/result.h"

namespace tandor::http {

// A system's message with a lower-case first letter, as error texts are written here
// ("address already in use", "input/output error").
std::string SystemText(std::string_view message);

// SystemText of the errno value's message.
std::string ErrnoText(int error_number);

// "<call>: <errno text>", coded with the errno, for example "bind: address already in use".
Error SystemError(int error_number, std::string_view call);

// A caught exception as an Error: a system error of the I/O or the standard library keeps its
// errno and reads like SystemError ("epoll: too many open files"); any other keeps its text.
Error CaughtError(const std::exception& e);

// An accepted socket that could not be given to its event loop: CaughtError after `context`,
// coded ErrorCode::kHandOff, which the server retries like a lack of descriptors.
Error HandOffError(const std::exception& e, std::string_view context);

}  // namespace tandor::http
