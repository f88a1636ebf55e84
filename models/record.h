#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "models/enumeration.h"
#include "models/field.h"
#include "models/json_read.h"
#include "models/json_write.h"
#include "models/validate.h"
#include "openapi/body.h"
#include "openapi/error.h"
#include "openapi/formats.h"
#include "openapi/json_writer.h"

namespace tandor::models {

// Parses bytes holding exactly one JSON value (white space may follow), after removing NUL bytes
// from both ends.
openapi::ErrorPtr ParseBinary(std::string_view bytes, boost::json::value& out);

// Reads decoded JSON into a record: an object fills it, null leaves it as it is.
template <RecordType T>
openapi::ErrorPtr ReadRecord(const boost::json::value& value, T& record) {
  if (value.is_null()) return nullptr;
  return json_read::ReadObject(value, record, "record", "");
}

template <class T>
openapi::ErrorPtr Record<T>::Validate(const openapi::FormatRegistry& formats) const {
  return validate::ValidateRecord(static_cast<const T&>(*this), formats);
}

template <class T>
std::string Record<T>::MarshalBinary() const {
  std::string out;
  openapi::JsonWriter writer(out, /*escape_html=*/true);
  json_write::WriteObject(static_cast<const T&>(*this), writer);
  return out;
}

template <class T>
openapi::ErrorPtr Record<T>::UnmarshalBinary(std::string_view bytes) {
  boost::json::value value;
  if (auto error = ParseBinary(bytes, value)) return error;
  T fresh;
  if (auto error = ReadRecord(value, fresh)) return error;
  static_cast<T&>(*this) = std::move(fresh);
  return nullptr;
}

// The binary form of a record that may be absent: nothing when it is.
template <RecordType T>
std::string MarshalBinary(const std::optional<T>& record) {
  return record ? record->MarshalBinary() : std::string();
}

// Lets the body reader fill any record.
template <RecordType T>
class RecordTarget final : public openapi::JsonTarget {
 public:
  explicit RecordTarget(T& record) : record_(record) {}
  openapi::ErrorPtr FromJson(const boost::json::value& value) override {
    return ReadRecord(value, record_);
  }

 private:
  T& record_;
};

// Lets the body writer write any record.
template <RecordType T>
class RecordSource final : public openapi::JsonSource {
 public:
  explicit RecordSource(const T& record) : record_(record) {}
  void ToJson(openapi::JsonWriter& writer) const override {
    json_write::WriteObject(record_, writer);
  }

 private:
  const T& record_;
};

}  // namespace tandor::models
