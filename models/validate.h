#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "models/field.h"
#include "openapi/error.h"
#include "openapi/formats.h"

// Validation driven by each record's field table: only enumeration fields can fail; sub-records
// and lists hand up their entries' failures unchanged.
namespace tandor::models::validate {

template <class M>
openapi::ErrorPtr CheckField(const M& /*field*/, std::string_view /*key*/,
                             const openapi::FormatRegistry& /*formats*/) {
  return nullptr;  // texts, integers and booleans are taken as they come
}

template <EnumerationType E>
openapi::ErrorPtr CheckField(const E& field, std::string_view key,
                             const openapi::FormatRegistry& /*formats*/) {
  if (field.empty()) return nullptr;
  auto failure = field.Check();
  if (failure) failure->SetName(key);
  return failure;
}

template <SubRecordType M>
openapi::ErrorPtr CheckField(const M& field, std::string_view /*key*/,
                             const openapi::FormatRegistry& formats) {
  return field ? field->Validate(formats) : nullptr;
}

// Only the first failing entry is reported.
template <ListType M>
openapi::ErrorPtr CheckField(const M& field, std::string_view /*key*/,
                             const openapi::FormatRegistry& formats) {
  if (!field) return nullptr;
  for (const auto& entry : *field) {
    if (!entry) continue;
    if (auto failure = entry->Validate(formats)) return failure;
  }
  return nullptr;
}

// Runs every check in declaration order and gathers the failures into one FailureList.
template <RecordType T>
openapi::ErrorPtr ValidateRecord(const T& record, const openapi::FormatRegistry& formats) {
  std::vector<openapi::ErrorPtr> failures;
  auto keep = [&](openapi::ErrorPtr failure) {
    if (failure) failures.push_back(std::move(failure));
  };
  if constexpr (ComposedType<T>) {
    std::apply([&](auto... parts) { (keep((record.*parts).Validate(formats)), ...); }, T::Parts());
  } else {
    std::apply(
        [&](const auto&... fields) {
          (keep(CheckField(record.*fields.member, fields.key, formats)), ...);
        },
        T::Fields());
  }
  return openapi::ListOf(std::move(failures));
}

}  // namespace tandor::models::validate
