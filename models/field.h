#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "openapi/error.h"
#include "openapi/formats.h"

namespace tandor::models {

// One entry of a record's field table: the JSON key, the member, and whether the member is left
// out of the output when it holds its empty value. The field's kind follows from the member type.
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool omit;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class R, class M>
Field(std::string_view, M R::*, bool) -> Field<R, M>;

inline constexpr bool kOmit = true;
inline constexpr bool kAlways = false;

// Bases that give every record its Validate and binary form from its field table; T is the
// record itself (it declares kDefinition, kTypeName and Fields()).
template <class T>
struct Record {
  openapi::ErrorPtr Validate(const openapi::FormatRegistry& formats) const;
  std::string MarshalBinary() const;
  openapi::ErrorPtr UnmarshalBinary(std::string_view bytes);
};

// A record with one field that holds a node's record under the node's key.
template <class T>
struct Wrapper : Record<T> {};

// A record made of whole parts whose JSON objects are joined into one; T declares Parts().
template <class T>
struct Composed : Record<T> {};

struct EnumerationTag {};

template <class T>
concept EnumerationType = std::derived_from<T, EnumerationTag>;

template <class T>
concept ComposedType = std::derived_from<T, Composed<T>>;

template <class T>
concept RecordType = std::derived_from<T, Record<T>>;

template <class T>
concept WrapperType = std::derived_from<T, Wrapper<T>>;

template <class T>
struct ListTraits : std::false_type {};
template <class T>
struct ListTraits<std::optional<std::vector<std::optional<T>>>> : std::true_type {
  using Entry = T;
};

template <class M>
concept ListType = ListTraits<M>::value;

template <class T>
struct SubRecordTraits : std::false_type {};
template <RecordType T>
struct SubRecordTraits<std::optional<T>> : std::true_type {
  using Type = T;
};

template <class M>
concept SubRecordType = SubRecordTraits<M>::value;

}  // namespace tandor::models
