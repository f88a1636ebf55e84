#pragma once

#include <cstdint>
#include <string_view>

#include "http/api/handler.h"
#include "openapi/error.h"
#include "openapi/json_writer.h"

namespace tandor::openapi {

// The body of every error reply: {"code":N,"message":M}.
void WriteErrorObject(JsonWriter& writer, int32_t code, std::string_view message);

// An error of the server's own, {"code":status,"message":M} as application/json: what the HTTP
// layer writes its refusals with (http::ServerSettings::write_error).
void WriteServerError(http::ResponseWriter& w, int status, std::string_view message);

// The standard error writer: "Content-Type" application/json and {"code":N,"message":M}.
// A FailureList is answered by its first failure after flattening; a null error is a 500.
void ServeError(http::ResponseWriter& w, const http::Request& request, const Error* error);

}  // namespace tandor::openapi
