/*
 * Turns single decoded JSON values into text, integer and boolean fields and builds the error for
 * a value of the wrong kind. FindMember picks the value for a key, and a ReadField overload chosen
 * by the field's type then checks and stores it; a null ErrorPtr means success. A field keeps its
 * old content when its value is refused.
 */
#include "models/json_read.h"

#include "text/ascii.h"

namespace tandor::models::json_read {

namespace {

std::string_view KindName(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  return "value";
}

}  // namespace

openapi::ErrorPtr Mismatch(const boost::json::value& value, std::string_view kind,
                           std::string_view key, std::string_view type_name) {
  std::string text = "cannot read ";
  text.append(KindName(value)).append(" into ").append(kind);
  // A value held by a field is named by its key, as in an array read into text field "name"; a
  // top-level record has no key and is named by its type.
  if (key.empty()) {
    text.append(" ").append(type_name);
  } else {
    text.append(" field ").append(openapi::Quote(key));
  }
  return std::make_unique<openapi::PlainError>(std::move(text));
}

const boost::json::value* FindMember(const boost::json::object& object, std::string_view key) {
  const boost::json::value* folded = nullptr;
  for (const auto& member : object) {
    std::string_view name = member.key();
    if (name == key) return &member.value();
    // Keeps scanning, since an exact match may still follow. For key "name", {"NAME":1,"Name":2}
    // yields 2, and a further "name":3 would yield 3.
    if (text::EqualsIgnoreCase(name, key)) folded = &member.value();
  }
  return folded;
}

openapi::ErrorPtr ReadField(const boost::json::value& value, std::string& field,
                            std::string_view key) {
  // JSON null counts as absent here and leaves the existing text in place, unlike the optional
  // boolean below, which null resets.
  if (value.is_null()) return nullptr;
  if (!value.is_string()) return Mismatch(value, "text", key);
  field = value.get_string();
  return nullptr;
}

openapi::ErrorPtr ReadField(const boost::json::value& value, int64_t& field, std::string_view key) {
  if (value.is_null()) return nullptr;
  if (value.is_int64()) {
    field = value.get_int64();
    return nullptr;
  }
  // The parser gives uint64 or double for numbers that are out of range or not integers.
  if (value.is_uint64() || value.is_double()) {
    return std::make_unique<openapi::PlainError>("cannot read number into integer field " +
                                                 openapi::Quote(key) +
                                                 ": not an integer within the 64-bit signed range");
  }
  return Mismatch(value, "integer", key);
}

openapi::ErrorPtr ReadField(const boost::json::value& value, std::optional<bool>& field,
                            std::string_view key) {
  if (value.is_null()) {
    field.reset();
    return nullptr;
  }
  if (!value.is_bool()) return Mismatch(value, "boolean", key);
  field = value.get_bool();
  return nullptr;
}

}  // namespace tandor::models::json_read
