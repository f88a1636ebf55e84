#pragma once

#include <gtest/gtest.h>

#include "openapi/document.h"
#include "restapi/embedded_spec/embedded_spec.h"

namespace tandor::testing {

// Both embedded forms loaded once, as the entry point loads them.
inline const openapi::ApiDocument& LoadedDocument() {
  static const auto loaded =
      openapi::ApiDocument::Load(restapi::SwaggerJSON, restapi::FlatSwaggerJSON);
  EXPECT_NE(loaded.document, nullptr) << loaded.error;
  if (!loaded.document) std::abort();
  return *loaded.document;
}

}  // namespace tandor::testing
