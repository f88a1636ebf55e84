#pragma once

#include <string>
#include <string_view>

#include "models/record.h"
#include "openapi/body.h"
#include "openapi/error.h"

namespace tandor::models::testing {

// Reads a body the way request binding does: the body reader into a fresh record.
template <class T>
openapi::ErrorPtr ReadBody(std::string_view body, T& record) {
  RecordTarget<T> target(record);
  return openapi::JsonBodyReader().Consume(body, target);
}

// Writes a record the way replies do, without the body writer's closing line feed.
template <class T>
std::string WriteBody(const T& record) {
  std::string out;
  openapi::JsonBodyWriter().Produce(out, RecordSource<T>(record));
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace tandor::models::testing
