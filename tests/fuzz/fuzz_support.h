#pragma once

#include <cstdlib>
#include <memory>

#include "http/api/handler.h"
#include "openapi/document.h"
#include "restapi/configure_tandor.h"
#include "restapi/embedded_spec/embedded_spec.h"
#include "restapi/operations/tandor_api.h"

namespace tandor::fuzz {

// Fails the run on a broken invariant; libFuzzer keeps the input.
inline void Require(bool condition) {
  if (!condition) std::abort();
}

// The server's root handler, configured as the entry point configures it, built once per run.
inline const http::HandlerPtr& RootHandler() {
  static const http::HandlerPtr root = [] {
    auto loaded = openapi::ApiDocument::Load(restapi::SwaggerJSON, restapi::FlatSwaggerJSON);
    Require(loaded.document != nullptr);
    static auto api = std::make_unique<operations::TandorAPI>(loaded.document);
    return restapi::configureAPI(*api);
  }();
  return root;
}

}  // namespace tandor::fuzz
