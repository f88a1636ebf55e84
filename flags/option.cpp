/*
 * Connects an option's kind to the converter for its text and to the typed field that takes the
 * result. Assign picks the converter, and Store writes the field only if the conversion succeeded;
 * Reset works from the field's type alone.
 */
#include "flags/option.h"

#include "flags/convert.h"

namespace tandor::flags {

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kText:
      return "text";
    case Kind::kInteger:
      return "integer";
    case Kind::kDuration:
      return "duration";
    case Kind::kByteSize:
      return "byte size";
    case Kind::kFileName:
      return "file name";
    case Kind::kTextList:
      // Each occurrence supplies one element, so the expected argument is a single text.
      return "text";
  }
  return "";
}

bool IsNumeric(Kind kind) {
  return kind == Kind::kInteger || kind == Kind::kDuration || kind == Kind::kByteSize;
}

namespace {

template <typename T>
std::string Store(const Converted<T>& converted, T* field) {
  // The test keeps a failed conversion from overwriting the field, even if the converter left a
  // partial value.
  if (converted.ok()) *field = converted.value;
  return converted.error;
}

}  // namespace

std::string Assign(const Option& option, std::string_view text) {
  // std::get throws std::bad_variant_access if the target's pointer type does not fit the kind, so
  // a wrongly declared option fails on its first assignment.
  switch (option.kind) {
    case Kind::kText:
    case Kind::kFileName:
      *std::get<std::string*>(option.target) = std::string(text);
      return {};
    case Kind::kTextList:
      // Appends without clearing; starting a new list is up to the caller, through Reset.
      std::get<std::vector<std::string>*>(option.target)->emplace_back(text);
      return {};
    case Kind::kInteger:
      return Store(ParseInteger(text), std::get<int64_t*>(option.target));
    case Kind::kByteSize:
      return Store(ParseByteSize(text), std::get<int64_t*>(option.target));
    case Kind::kDuration:
      return Store(ParseDuration(text), std::get<std::chrono::nanoseconds*>(option.target));
  }
  return {};
}

void Reset(const Option& option) {
  std::visit([](auto* field) { *field = {}; }, option.target);
}

}  // namespace tandor::flags
