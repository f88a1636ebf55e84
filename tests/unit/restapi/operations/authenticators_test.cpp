#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "restapi/operations/authenticators.h"
#include "restapi/operations/tandor_api.h"
#include "tests/unit/restapi/operations/api_fixture.h"

namespace tandor::operations {
namespace {

http::Request WithHeader(std::string_view name, std::string_view value, std::string target = "/") {
  http::Request r;
  r.target = std::move(target);
  if (!name.empty()) r.headers.Set(name, value);
  return r;
}

TEST(Authenticators, DefaultFactoriesCheckTheCredentialsTheyName) {
  auto api = NewTandorAPI(testing::EmbeddedDocument());
  Authenticator basic =
      api->BasicAuthenticator([](std::string_view user, std::string_view password) {
        return user == "ann" && password == "s:cret";
      });
  Authenticator header_key =
      api->APIKeyAuthenticator("X-Key", "header", [](std::string_view key) { return key == "k1"; });
  Authenticator query_key =
      api->APIKeyAuthenticator("key", "query", [](std::string_view key) { return key == "k1"; });
  Authenticator bearer = api->BearerAuthenticator(
      "bearer",
      [](std::string_view token, const std::vector<std::string>&) { return token == "t0k"; });
  struct Case {
    const Authenticator* auth;
    http::Request request;
    bool accepted;
  };
  const Case cases[] = {
      {&basic, WithHeader("Authorization", "Basic YW5uOnM6Y3JldA=="), true},  // ann:s:cret
      {&basic, WithHeader("Authorization", "basic YW5uOnM6Y3JldA=="), true},
      {&basic, WithHeader("Authorization", "Basic Ym9iOng="), false},  // bob:x
      {&basic, WithHeader("Authorization", "Basic !!!"), false},
      {&basic, WithHeader("", ""), false},
      {&header_key, WithHeader("X-Key", "k1"), true},
      {&header_key, WithHeader("X-Key", "k2"), false},
      {&header_key, WithHeader("", "", "/?X-Key=k1"), false},
      {&query_key, WithHeader("", "", "/a?x=1&key=k1"), true},
      {&query_key, WithHeader("", "", "/a?keys=k1"), false},
      {&bearer, WithHeader("Authorization", "Bearer t0k"), true},
      {&bearer, WithHeader("Authorization", "Bearer other"), false},
      {&bearer, WithHeader("Authorization", "Basic t0k"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request.headers.Get("Authorization")) + " " + c.request.target);
    openapi::ErrorPtr error = (*c.auth)(c.request);
    EXPECT_EQ(error == nullptr, c.accepted);
    if (error) {
      EXPECT_EQ(error->Code(), 401);
    }
  }
}

}  // namespace
}  // namespace tandor::operations
