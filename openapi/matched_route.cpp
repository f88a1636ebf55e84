#include "openapi/matched_route.h"

namespace tandor::openapi {

std::optional<std::string_view> MatchedRoute::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace tandor::openapi
