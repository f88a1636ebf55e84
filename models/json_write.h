/*
 * Turns records into JSON by walking their field tables in order. WriteObject sets the braces,
 * WriteMembers expands the table or the parts, and a WriteField overload chosen by the member's
 * type writes key and value or, for an omitted empty member, nothing. Nested records and list
 * entries lead back into WriteObject.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "models/field.h"
#include "openapi/json_writer.h"

// Writing records as compact JSON, driven by each record's field table.
namespace tandor::models::json_write {

// Declared ahead because the sub-record and list overloads call it before its definition.
template <RecordType T>
void WriteObject(const T& record, openapi::JsonWriter& writer);

inline void WriteField(openapi::JsonWriter& writer, std::string_view key, const std::string& field,
                       bool omit) {
  if (omit && field.empty()) return;
  writer.Key(key);
  writer.String(field);
}

inline void WriteField(openapi::JsonWriter& writer, std::string_view key, int64_t field,
                       bool omit) {
  if (omit && field == 0) return;
  writer.Key(key);
  writer.Int(field);
}

inline void WriteField(openapi::JsonWriter& writer, std::string_view key,
                       const std::optional<bool>& field, bool omit) {
  // Only an unset value is left out; a set false is still written.
  if (omit && !field) return;
  writer.Key(key);
  field ? writer.Bool(*field) : writer.Null();
}

template <EnumerationType E>
void WriteField(openapi::JsonWriter& writer, std::string_view key, const E& field, bool omit) {
  WriteField(writer, key, field.value, omit);
}

template <SubRecordType M>
void WriteField(openapi::JsonWriter& writer, std::string_view key, const M& field, bool omit) {
  // Presence decides, not content: a set record whose members are all omitted is written as {}.
  if (omit && !field) return;
  writer.Key(key);
  field ? WriteObject(*field, writer) : writer.Null();
}

template <ListType M>
void WriteField(openapi::JsonWriter& writer, std::string_view key, const M& field, bool omit) {
  // A set but empty list is written as [], even with omit.
  if (omit && !field) return;
  writer.Key(key);
  if (!field) return writer.Null();
  writer.BeginArray();
  // Unset entries are written as null, so the others keep their positions.
  for (const auto& entry : *field) entry ? WriteObject(*entry, writer) : writer.Null();
  writer.EndArray();
}

// The members of a record without the braces; a composed record's parts follow one another, which
// joins their objects into one.
template <RecordType T>
void WriteMembers(const T& record, openapi::JsonWriter& writer) {
  if constexpr (ComposedType<T>) {
    // Keys are not compared across parts, so one that two parts share would be written twice.
    std::apply([&](auto... parts) { (WriteMembers(record.*parts, writer), ...); }, T::Parts());
  } else {
    // WriteField overloads for further member types belong above this template, where its name
    // lookup finds them.
    std::apply(
        [&](const auto&... fields) {
          (WriteField(writer, fields.key, record.*fields.member, fields.omit), ...);
        },
        T::Fields());
  }
}

template <RecordType T>
void WriteObject(const T& record, openapi::JsonWriter& writer) {
  writer.BeginObject();
  WriteMembers(record, writer);
  writer.EndObject();
}

}  // namespace tandor::models::json_write
