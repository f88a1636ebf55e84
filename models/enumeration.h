#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/field.h"
#include "openapi/error.h"
#include "openapi/formats.h"

namespace tandor::models {

// A text type restricted to the value list E::Values(); the empty text means "not set".
template <class E>
struct Enumeration : EnumerationTag {
  std::string value;

  Enumeration() = default;
  explicit Enumeration(std::string text) : value(std::move(text)) {}

  bool empty() const { return value.empty(); }
  bool operator==(const Enumeration&) const = default;

  // Exact, byte for byte membership; the failure has no name yet (the holding field adds it).
  std::unique_ptr<openapi::ValidationFailure> Check() const {
    for (std::string_view allowed : E::Values()) {
      if (allowed == value) return nullptr;
    }
    return openapi::EnumFailure("", "body", value,
                                std::vector<std::string>(E::Values().begin(), E::Values().end()));
  }

  openapi::ErrorPtr Validate(const openapi::FormatRegistry& /*formats*/) const { return Check(); }
};

}  // namespace tandor::models
