/*
 * Keeps validators in a map by name, a repeated name replacing the earlier one; Default builds its
 * shared instance on first use.
 */
#include "openapi/formats.h"

namespace tandor::openapi {

bool FormatRegistry::Add(std::string name, Validator validator) {
  return formats_.insert_or_assign(std::move(name), std::move(validator)).second;
}

bool FormatRegistry::Contains(std::string_view name) const {
  return formats_.find(name) != formats_.end();
}

FormatRegistry& FormatRegistry::Default() {
  static FormatRegistry registry;
  return registry;
}

}  // namespace tandor::openapi
