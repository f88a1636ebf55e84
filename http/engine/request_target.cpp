/*
 * Cuts a request target down to its path without decoding it.
 */
#include "http/engine/request_target.h"

namespace tandor::http {

std::string_view EscapedPath(std::string_view target) {
  // The query goes first, so a "/" or "://" inside it cannot mislead the searches below.
  target = target.substr(0, target.find('?'));
  if (target.empty() || target.front() == '/' || target == "*") return target;
  size_t scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return target;
  size_t path_start = target.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return "/";
  return target.substr(path_start);
}

}  // namespace tandor::http
