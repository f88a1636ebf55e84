#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tandor::openapi {

// Named string formats handed to validation. No record of this API declares a format, so nothing
// looks one up, but the registry keeps what is registered.
class FormatRegistry {
 public:
  using Validator = std::function<bool(std::string_view)>;

  // Adds or replaces a format; answers whether it was new.
  bool Add(std::string name, Validator validator);
  bool Contains(std::string_view name) const;

  // The process-wide default registry.
  static FormatRegistry& Default();

 private:
  std::map<std::string, Validator, std::less<>> formats_;
};

}  // namespace tandor::openapi
