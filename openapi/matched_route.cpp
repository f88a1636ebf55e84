/*
 * Stores the placeholder values back to back in one string, with a name view, offset and length in
 * a slot for each, and finds a parameter by scanning in order.
 */
#include "openapi/matched_route.h"

#include <stdexcept>

#include "openapi/url_path.h"

namespace tandor::openapi {

PathParams::PathParams(std::initializer_list<Entry> entries) {
  for (const auto& [name, value] : entries) Add(name, value);
}

void PathParams::Add(std::string_view name, std::string_view value) {
  if (size_ == kCapacity) throw std::length_error("more path parameters than PathParams holds");
  // The offset is the buffer's size before the append: with "abc" stored, adding "de" records
  // offset 3 and length 2.
  slots_[size_++] = {name, values_.size(), value.size()};
  values_ += value;
}

void PathParams::AddEscaped(std::string_view name, std::string_view escaped) {
  if (size_ == kCapacity) throw std::length_error("more path parameters than PathParams holds");
  const size_t offset = values_.size();
  if (!AppendPathUnescaped(escaped, values_)) values_ += escaped;
  // The length is measured after the append because decoding can shorten the text: "a%20b" takes
  // three bytes.
  slots_[size_++] = {name, offset, values_.size() - offset};
}

bool PathParams::operator==(const PathParams& other) const {
  if (size_ != other.size_) return false;
  for (size_t i = 0; i < size_; ++i) {
    if ((*this)[i] != other[i]) return false;
  }
  return true;
}

std::optional<std::string_view> MatchedRoute::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace tandor::openapi
