#pragma once

#include "http/handler.h"
#include "openapi/error.h"

namespace tandor::openapi {

// The standard error writer: "Content-Type" application/json and {"code":N,"message":M}.
// A FailureList is answered by its first failure after flattening; a null error is a 500.
void ServeError(http::ResponseWriter& w, const http::Request& request, const Error* error);

}  // namespace tandor::openapi
