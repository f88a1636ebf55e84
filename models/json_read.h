#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/json/value.hpp>

#include "models/field.h"
#include "openapi/error.h"

// Reading records from decoded JSON, driven by each record's field table.
namespace tandor::models::json_read {

// "cannot read <JSON kind> into <kind> field "<key>"", or "... into record <type>" for a record
// that no field holds (key empty). Built only on failure: reading a body makes none.
openapi::ErrorPtr Mismatch(const boost::json::value& value, std::string_view kind,
                           std::string_view key, std::string_view type_name = {});

// The member for a field key: an exact match, else (the last) one that differs only in ASCII
// letter case; null when the object has neither.
const boost::json::value* FindMember(const boost::json::object& object, std::string_view key);

openapi::ErrorPtr ReadField(const boost::json::value& value, std::string& field,
                            std::string_view key);
openapi::ErrorPtr ReadField(const boost::json::value& value, int64_t& field, std::string_view key);
openapi::ErrorPtr ReadField(const boost::json::value& value, std::optional<bool>& field,
                            std::string_view key);

template <RecordType T>
openapi::ErrorPtr ReadObject(const boost::json::value& value, T& record, std::string_view kind,
                             std::string_view key);

template <EnumerationType E>
openapi::ErrorPtr ReadField(const boost::json::value& value, E& field, std::string_view key) {
  if (value.is_null()) return nullptr;
  if (!value.is_string()) return Mismatch(value, "enumeration", key);
  field.value = value.get_string();
  return nullptr;
}

template <SubRecordType M>
openapi::ErrorPtr ReadField(const boost::json::value& value, M& field, std::string_view key) {
  if (value.is_null()) {
    field.reset();
    return nullptr;
  }
  if (!field) field.emplace();
  return ReadObject(value, *field, "record", key);
}

template <ListType M>
openapi::ErrorPtr ReadField(const boost::json::value& value, M& field, std::string_view key) {
  if (value.is_null()) {
    field.reset();
    return nullptr;
  }
  if (!value.is_array()) return Mismatch(value, "list", key);
  const auto& array = value.get_array();
  std::vector<std::optional<typename ListTraits<M>::Entry>> entries(array.size());
  for (size_t i = 0; i < array.size(); ++i) {
    if (array[i].is_null()) continue;
    entries[i].emplace();
    if (auto error = ReadObject(array[i], *entries[i], "entry of list", key)) {
      return error;
    }
  }
  field = std::move(entries);
  return nullptr;
}

template <class R, class M>
openapi::ErrorPtr ReadMember(const boost::json::object& object, R& record,
                             const Field<R, M>& field) {
  const boost::json::value* value = FindMember(object, field.key);
  return value ? ReadField(*value, record.*field.member, field.key) : nullptr;
}

// Fills a record from a JSON object; members that match no field are ignored. A composed record
// reads each part from the same object into a fresh part and keeps the parts read before a failure.
template <RecordType T>
openapi::ErrorPtr ReadObject(const boost::json::value& value, T& record, std::string_view kind,
                             std::string_view key) {
  if (!value.is_object()) return Mismatch(value, kind, key, T::kTypeName);
  if constexpr (ComposedType<T>) {
    return std::apply(
        [&](auto... parts) {
          openapi::ErrorPtr error;
          auto read_part = [&](auto part) {
            std::remove_reference_t<decltype(record.*part)> fresh;
            if ((error = ReadObject(value, fresh, kind, key))) return false;
            record.*part = std::move(fresh);
            return true;
          };
          (read_part(parts) && ...);
          return error;
        },
        T::Parts());
  } else {
    const auto& object = value.get_object();
    return std::apply(
        [&](const auto&... fields) {
          openapi::ErrorPtr error;
          (void)((error = ReadMember(object, record, fields)) || ...);
          return error;
        },
        T::Fields());
  }
}

}  // namespace tandor::models::json_read
