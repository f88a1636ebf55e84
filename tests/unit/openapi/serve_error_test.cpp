/*
 * Runs ServeError on errors of several shapes and compares the status, headers and exact body
 * bytes left in the response writer. Each error is served to a GET and to a HEAD request, or to a
 * PATCH and a HEAD for the 405 case, because the method decides whether a body is written.
 */
#include "openapi/serve_error.h"

#include <gtest/gtest.h>

#include <functional>

namespace tandor::openapi {
namespace {

ErrorPtr List(std::vector<ErrorPtr> members) {
  return std::make_unique<FailureList>(std::move(members));
}

// Takes the members as a pack because an initializer list would have to copy them, and a
// unique_ptr can only be moved.
template <typename... E>
std::vector<ErrorPtr> Members(E&&... errors) {
  std::vector<ErrorPtr> out;
  (out.push_back(std::forward<E>(errors)), ...);
  return out;
}

TEST(ServeErrorTest, Table) {
  const std::string unknown = R"({"code":500,"message":"Unknown error"})";
  struct Case {
    std::string name;
    // A factory, since each case is served twice and every run gets a fresh error.
    std::function<ErrorPtr()> make;
    int status;
    std::string body;
    // True for null and for lists with no error in them, whose body is written even to a HEAD
    // request.
    bool body_for_head;
  };
  const std::vector<Case> cases = {
      {"null", [] { return nullptr; }, 500, unknown, true},
      {"coded, html escaped", [] { return std::make_unique<CodedError>(404, "a <b> & c"); }, 404,
       R"({"code":404,"message":"a \u003cb\u003e \u0026 c"})", false},
      {"validation code",
       [] {
         // The status and the code in the body differ here: 422 is sent while the JSON keeps 606.
         return EnumFailure("state", "body", "x", {"up", "down"});
       },
       422, R"({"code":606,"message":"state in body should be one of [up down]"})", false},
      {"no code", [] { return std::make_unique<PlainError>("boom"); }, 500,
       R"({"code":500,"message":"boom"})", false},
      {"list: first after flattening",
       [] {
         // Null and empty members are skipped and nested lists are opened, so the ParseFailure
         // comes first and its 400 wins over the later 404.
         return List(Members(nullptr, List({}),
                             List(Members(std::make_unique<ParseFailure>("b", "body", "v", "r"))),
                             std::make_unique<CodedError>(404, "second")));
       },
       400, R"({"code":400,"message":"parsing b body from \"v\" failed, because r"})", false},
      {"empty list", [] { return List({}); }, 500, unknown, true},
      {"list of empty lists", [] { return List(Members(List(Members(nullptr)), List({}))); }, 500,
       unknown, true},
  };
  for (const auto& c : cases) {
    for (std::string method : {"GET", "HEAD"}) {
      http::Request r;
      r.method = method;
      http::ResponseWriter w;
      // Preset so that the checks below prove it is replaced: one field must remain, now
      // application/json.
      w.Header().Set("Content-Type", "text/plain");
      ErrorPtr error = c.make();
      ServeError(w, r, error.get());
      EXPECT_EQ(w.Status(), c.status) << c.name;
      ASSERT_EQ(w.HeaderFields().Fields().size(), 1u) << c.name;
      EXPECT_EQ(w.HeaderFields().Get("Content-Type"), "application/json");
      bool with_body = method == "GET" || c.body_for_head;
      EXPECT_EQ(w.BodyBytes(), with_body ? c.body : "") << c.name << " " << method;
    }
  }
}

TEST(ServeErrorTest, MethodNotAllowedCarriesAllow) {
  for (std::string method : {"PATCH", "HEAD"}) {
    http::Request r;
    r.method = method;
    http::ResponseWriter w;
    MethodNotAllowedError error(method, {"GET", "PUT"});
    ServeError(w, r, &error);
    EXPECT_EQ(w.Status(), 405);
    EXPECT_EQ(w.HeaderFields().Get("Allow"), "GET,PUT");
    EXPECT_EQ(w.BodyBytes(),
              method == "HEAD"
                  ? ""
                  : R"({"code":405,"message":"method PATCH is not allowed, but [GET,PUT] are"})");
  }
}

}  // namespace
}  // namespace tandor::openapi
