#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/api/handler.h"
#include "openapi/error.h"

// Authenticator factories of the registry. The API document declares no security scheme, so the
// program never builds one; the defaults still do what their names say.
namespace tandor::operations {

// Null when the request is authenticated; otherwise a 401 error.
using Authenticator = std::function<openapi::ErrorPtr(const http::Request&)>;

using UserPasswordCheck = std::function<bool(std::string_view user, std::string_view password)>;
using TokenCheck = std::function<bool(std::string_view token)>;
using ScopedTokenCheck =
    std::function<bool(std::string_view token, const std::vector<std::string>& scopes)>;

using BasicAuthFactory = std::function<Authenticator(UserPasswordCheck)>;
// name and in ("header" or "query") locate the key.
using APIKeyAuthFactory =
    std::function<Authenticator(std::string name, std::string in, TokenCheck)>;
using BearerAuthFactory = std::function<Authenticator(std::string scheme, ScopedTokenCheck)>;

// "Authorization: Basic" with base64 "user:password".
Authenticator BasicAuth(UserPasswordCheck check);
// The key from the named header or query parameter.
Authenticator APIKeyAuth(std::string name, std::string in, TokenCheck check);
// "Authorization: Bearer" with the token; no operation requires scopes, so none are passed.
Authenticator BearerAuth(std::string scheme, ScopedTokenCheck check);

}  // namespace tandor::operations
