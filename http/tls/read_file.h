#pragma once

#include <string>

#include "http/api/result.h"

namespace tandor::http {

// The whole content of a file, or the system error as "open <name>: ..." or "read <name>: ...".
Result<std::string> ReadFile(const std::string& name);

}  // namespace tandor::http
