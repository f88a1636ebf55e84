/*
 * Stores header fields in a plain vector searched from the front, and recycles their strings
 * between responses or requests. Clear moves modest fields to a spare list, and Add takes from
 * that list before it allocates. ResponseWriter's Reset relies on this to prepare for the next
 * response.
 */
#include "http/api/handler.h"

#include <algorithm>

namespace tandor::http {

// An absent field and one with an empty value look alike here; Has tells them apart.
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualsIgnoreCase(f.name, name)) return f.value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const HeaderField& f) { return EqualsIgnoreCase(f.name, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  // Removal comes first, so the field moves to the end of the order. The arguments must not view a
  // field of that name, as its strings are gone before Add reads them.
  Remove(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  if (spare_.empty()) {
    fields_.push_back({std::string(name), std::string(value)});
    return;
  }
  HeaderField& field = fields_.emplace_back(std::move(spare_.back()));
  spare_.pop_back();
  // Assigning overwrites the old text while reusing the string's capacity.
  field.name.assign(name);
  field.value.assign(value);
}

void Headers::Clear() {
  // Field strings grown by an unusually long field are not worth keeping.
  constexpr size_t kKeepCapacity = 256;
  for (auto& field : fields_) {
    if (field.name.capacity() + field.value.capacity() <= kKeepCapacity) {
      spare_.push_back(std::move(field));
    }
  }
  fields_.clear();
}

// Leaves the deferral mode and any deferred work as they are.
void ResponseWriter::Reset() {
  constexpr size_t kKeepCapacity = 16 << 10;
  status_ = 0;
  headers_.Clear();
  body_.clear();
  static_body_ = {};
  // clear() keeps the capacity, so a buffer above 16384 bytes is released by swapping with an
  // empty string.
  if (body_.capacity() > kKeepCapacity) std::string().swap(body_);
}

void Headers::Remove(std::string_view name) {
  // Fields removed here are destroyed; only Clear feeds the spare list.
  std::erase_if(fields_, [&](const HeaderField& f) { return EqualsIgnoreCase(f.name, name); });
}

}  // namespace tandor::http
