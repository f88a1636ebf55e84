/*
 * Sends requests through the root handler of a small API document and checks the status, headers
 * and body that come back. Most tests use the fixture's Serve, which builds a request, runs the
 * handler and returns the reply as plain values. An operation that passes routing, media type
 * checks and binding answers 501 with its own name, so here 501 means success. What the binder saw
 * of the last bound request lands in the shared observed_, which tests read after Serve. The last
 * tests build their own registry, or call the routing context, the executor and the reply
 * directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "log/log.h"
#include "openapi/root_handler.h"
#include "tests/unit/openapi/fake_api.h"

namespace tandor::openapi {
namespace {

using testing::CompactPaths;
using testing::DocumentJson;
using testing::FakeRegistry;
using testing::LoadDocument;
using testing::Observed;

// Owns copies of the reply's fields, because the writer they come from is a local of Serve and is
// gone when it returns.
struct Response {
  int status;
  std::string content_type;
  std::string body;
  std::string allow;
};

// A set, so that comparisons do not depend on the order of the Allow header: "PUT,GET" and
// "GET,PUT" are equal. Spaces are not trimmed, so "GET, PUT" would give " PUT" and fail a
// comparison; an empty string gives an empty set.
std::set<std::string> SplitComma(std::string_view s) {
  std::set<std::string> out;
  std::stringstream in{std::string(s)};
  for (std::string item; std::getline(in, item, ',');) out.insert(item);
  return out;
}

// The reply is a JSON string closed by a line feed. The key goes in unescaped, which holds as long
// as it has no character that JSON escapes.
std::string NotImplemented(const std::string& key) {
  return "\"operation " + key + " has not yet been implemented\"\n";
}

class PipelineTest : public ::testing::Test {
 protected:
  // The title has HTML special characters for the documentation page test. GET on the physical
  // interface gets no handler, which the 405 test relies on; its key is written without the
  // closing slash because the registry strips that before it compares.
  PipelineTest()
      : document_(LoadDocument(DocumentJson("Test <API> & co", CompactPaths()))),
        registry_(document_, {"GET /data/lumatrix-interfaces/physical-interface={name}"},
                  &observed_),
        root_(RootHandler(registry_.Context(), DocsPage::kExplorer, nullptr)) {}

  // Headers are a list of pairs rather than a map, so one name can be sent on several lines, as
  // the case with two Accept headers does.
  Response Serve(std::string method, std::string path,
                 std::vector<std::pair<std::string, std::string>> headers = {},
                 std::string body = "") {
    http::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.target = r.path;
    for (auto& [name, value] : headers) r.headers.Add(name, value);
    r.body = std::move(body);
    http::ResponseWriter w;
    root_->ServeHTTP(w, r);
    EXPECT_EQ(r.attachment, nullptr) << "the route must not outlive the call";
    return {w.Status(), std::string(w.HeaderFields().Get("Content-Type")),
            std::string(w.BodyBytes()), std::string(w.HeaderFields().Get("Allow"))};
  }

  // Members are built in this order and it matters: registry_ takes document_ and the address of
  // observed_, and root_ takes the context that registry_ makes. Destruction runs the other way,
  // so the handler goes before what it refers to.
  std::shared_ptr<const ApiDocument> document_;
  Observed observed_;
  FakeRegistry registry_;
  http::HandlerPtr root_;
};

struct RoutedCase {
  std::string method;
  std::string path;
  std::string reached;  // "METHOD template" of the operation
};

// The reply's body names the operation that answered, so comparing it shows which template
// matched, not just that one did. For example "/data/./lumatrix-interfaces/x/../routes/" loses its
// dot segments and closing slash and reaches "GET /data/lumatrix-interfaces/routes".
TEST_F(PipelineTest, CleanedPathsAndMethodsReachTheirOperation) {
  const std::vector<RoutedCase> cases = {
      {"GET", "/data/lumatrix-interfaces/", "GET /data/lumatrix-interfaces"},
      {"GET", "/data/lumatrix-interfaces", "GET /data/lumatrix-interfaces"},
      {"GET", "/data/lumatrix-interfaces//routes", "GET /data/lumatrix-interfaces/routes"},
      {"GET", "/data/./lumatrix-interfaces/x/../routes/", "GET /data/lumatrix-interfaces/routes"},
      {"delete", "/data/lumatrix-interfaces/routes", "DELETE /data/lumatrix-interfaces/routes"},
      {"Put", "/data/lumatrix-interfaces/logical-interface=7",
       "PUT /data/lumatrix-interfaces/logical-interface={index}"},
      {"POST", "/data/lumatrix-interfaces/logical-interface/",
       "POST /data/lumatrix-interfaces/logical-interface"},
  };
  for (const auto& c : cases) {
    Response got = Serve(c.method, c.path);
    EXPECT_EQ(got.status, 501) << c.method << " " << c.path;
    EXPECT_EQ(got.content_type, testing::kYang) << c.path;
    EXPECT_EQ(got.body, NotImplemented(c.reached)) << c.method << " " << c.path;
  }
}

// Decoding must come after the path is split into segments: "eth%2F1" matches as one segment and
// then becomes "eth/1", while a plain "eth/1" is two segments and gets a 404 in the next test. An
// escape that does not decode, such as "%zz", stays as written.
TEST_F(PipelineTest, PathParametersAreDecodedInTemplateOrder) {
  struct Case {
    std::string path;
    PathParams params;
  };
  const std::vector<Case> cases = {
      {"/data/lumatrix-interfaces/physical-interface=eth%2F1", {{"name", "eth/1"}}},
      {"/data/lumatrix-interfaces/physical-interface=eth%zz", {{"name", "eth%zz"}}},
      {"/data/lumatrix-interfaces/logical-interface=42/", {{"index", "42"}}},
      {"/data/lumatrix-interfaces/logical-interface=", {{"index", ""}}},
      {"/data/lumatrix-interfaces/routes/ipv4-static-route=10.0.0.0%2F8/next-hop=3",
       {{"destination", "10.0.0.0/8"}, {"index", "3"}}},
  };
  for (const auto& c : cases) {
    // Cleared so that a request that never reaches the binder cannot pass with the parameters of
    // the case before it.
    observed_ = {};
    // DELETE because every template used here has a handler for it, while GET is left out for the
    // physical interface. The status is not checked: the binder records the parameters before it
    // tests the index, so the empty index is seen although it is then refused.
    Serve("DELETE", c.path);
    EXPECT_EQ(observed_.params, c.params) << c.path;
  }
  // observed_ still holds the last case, the template with two placeholders.
  EXPECT_EQ(observed_.path_template,
            "/data/lumatrix-interfaces/routes/ipv4-static-route={destination}/next-hop={index}");
}

// These paths miss for different reasons: no such path, a slash inside a value, a letter in the
// wrong case, a closing slash after the document's path, and a path below the documentation page.
TEST_F(PipelineTest, UnmatchedPathIs404WithTheEscapedPath) {
  for (std::string path : {"/nothing", "/data/lumatrix-interfaces/physical-interface=eth/1",
                           "/data/lumatrix-interfaces/Routes", "/swagger.json/", "/docs/x"}) {
    Response got = Serve("GET", path);
    EXPECT_EQ(got.status, 404) << path;
    EXPECT_EQ(got.content_type, "application/json");
    EXPECT_EQ(got.body, R"({"code":404,"message":"path )" + path + R"( was not found"})");
  }
  // The message shows the path as it was sent, with its escape undecoded and its closing slash
  // kept.
  EXPECT_EQ(Serve("GET", "/no%20thing/").body,
            R"({"code":404,"message":"path /no%20thing/ was not found"})");
}

// The body stays UTF-8 text: bytes of the raw target that are not UTF-8 are shown percent-encoded.
TEST_F(PipelineTest, UnmatchedPathThatIsNotUtf8IsShownPercentEncoded) {
  // The second literal is split because a hex escape takes in every hex digit after it, so the "b"
  // would become part of "\xfe". In the last case the complete sequence C3 A9 stays as text and
  // only the unfinished E2 82 is encoded.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/\xe9", "/%E9"},
      {"/a\xff\xfe"
       "b",
       "/a%FF%FEb"},
      {"/\xed\xa0\x80", "/%ED%A0%80"},                   // a surrogate
      {"/\xc0\xaf", "/%C0%AF"},                          // an overlong "/"
      {"/caf\xc3\xa9/\xe2\x82", "/caf\xc3\xa9/%E2%82"},  // valid, then cut short
  };
  for (const auto& [path, shown] : cases) {
    Response got = Serve("GET", path);
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(got.body, R"({"code":404,"message":"path )" + shown + R"( was not found"})");
  }
}

TEST_F(PipelineTest, WrongMethodIs405WithTheAllowedMethods) {
  struct Case {
    std::string method;
    std::string path;
    std::set<std::string> allowed;
  };
  const std::vector<Case> cases = {
      {"PATCH", "/data/lumatrix-interfaces", {"DELETE", "GET", "POST", "PUT"}},
      {"POST", "/data/lumatrix-interfaces/logical-interface=5", {"DELETE", "GET", "PUT"}},
      {"PUT", "/data/lumatrix-interfaces/logical-interface", {"POST"}},
      // An operation without a handler has no route.
      {"GET", "/data/lumatrix-interfaces/physical-interface=eth0", {"DELETE", "PUT"}},
  };
  for (const auto& c : cases) {
    Response got = Serve(c.method, c.path);
    EXPECT_EQ(got.status, 405) << c.method << " " << c.path;
    EXPECT_EQ(got.content_type, "application/json");
    EXPECT_EQ(SplitComma(got.allow), c.allowed) << c.path;
    // The order of the methods is left open, but the message must list them exactly as this
    // reply's Allow header does.
    EXPECT_EQ(got.body, R"({"code":405,"message":"method )" + c.method + " is not allowed, but [" +
                            got.allow + R"(] are"})");
  }
  // HEAD is not answered by the GET operation; it is refused like any other method the path lacks,
  // and its reply has no body.
  Response head = Serve("HEAD", "/data/lumatrix-interfaces/");
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(SplitComma(head.allow), (std::set<std::string>{"DELETE", "GET", "POST", "PUT"}));
  EXPECT_EQ(head.body, "");
}

TEST_F(PipelineTest, RequestMediaTypeChecks) {
  const std::string entry = "/data/lumatrix-interfaces/logical-interface=1";
  const std::string only_yang = " only [application/yang-data+json] are ";
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
    std::string response;  // empty: the not-implemented reply
  };
  // The two headers are matched differently: Content-Type ignores case, so the upper-case YANG
  // type gets 501, while Accept is compared byte for byte and its mixed-case form gets 406. A body
  // without a Content-Type counts as application/octet-stream and is refused with 415.
  const std::vector<Case> cases = {
      {"PUT",
       {{"Content-Type", "application/json"}},
       "{}",
       415,
       R"({"code":415,"message":"unsupported media type \"application/json\",)" + only_yang +
           R"(allowed"})"},
      {"PUT",
       {},
       "{}",
       415,
       R"({"code":415,"message":"unsupported media type \"application/octet-stream\",)" +
           only_yang + R"(allowed"})"},
      {"PUT", {{"Content-Type", "APPLICATION/YANG-DATA+JSON; charset=utf-8"}}, "{}", 501, ""},
      {"PUT",
       {{"Content-Type", "text/"}},
       "{}",
       400,
       R"({"code":400,"message":"parsing Content-Type header from \"text/\" failed, because )"
       R"(mime: expected token after slash"})"},
      {"GET",
       {{"Accept", "application/json"}},
       "",
       406,
       R"({"code":406,"message":"unsupported media type requested,)" + only_yang +
           R"(available"})"},
      {"GET",
       {{"Accept", "Application/Yang-Data+Json"}},
       "",
       406,
       R"({"code":406,"message":"unsupported media type requested,)" + only_yang +
           R"(available"})"},
      // The body check comes first and only the first failure is reported.
      {"GET",
       {{"Content-Type", "text/plain"}, {"Accept", "application/json"}},
       "x",
       415,
       R"({"code":415,"message":"unsupported media type \"text/plain\",)" + only_yang +
           R"(allowed"})"},
      {"GET", {{"Accept", "*/*"}}, "", 501, ""},
      // Parameters other than q, before or after it, change nothing.
      {"GET", {{"Accept", "text/html;q=0.9;level=1, application/yang-data+json"}}, "", 501, ""},
      {"GET",
       {{"Accept", "text/html;q=0.5;charset=utf-8,application/yang-data+json"}},
       "",
       501,
       ""},
      {"GET", {{"Accept", "application/yang-data+json;seq=0"}}, "", 501, ""},
      {"GET", {{"Accept", "application/yang-data+json;xq=0, text/html"}}, "", 501, ""},
      {"GET",
       {{"Accept", "application/yang-data+json;Q=0, text/html"}},
       "",
       406,
       R"({"code":406,"message":"unsupported media type requested,)" + only_yang +
           R"(available"})"},
      {"GET", {{"Accept", "text/html"}, {"Accept", "application/*;q=0.1"}}, "", 501, ""},
      {"GET",
       {},
       "",
       422,
       R"({"code":601,"message":"index in path must be of type int64: \"abc\""})"},
  };
  for (const auto& c : cases) {
    // Only the 422 row needs an index that is not a number. It sends no body and no Accept header,
    // so it passes the media type checks and fails in the binder. Its body carries the code 601,
    // which differs from the HTTP status.
    std::string path = c.status == 422 ? "/data/lumatrix-interfaces/logical-interface=abc" : entry;
    Response got = Serve(c.method, path, c.headers, c.body);
    EXPECT_EQ(got.status, c.status) << c.method << " " << ::testing::PrintToString(c.headers);
    if (c.response.empty()) {
      EXPECT_EQ(got.content_type, testing::kYang);
      EXPECT_EQ(got.body, NotImplemented(c.method + " /data/lumatrix-interfaces/logical-"
                                                    "interface={index}"));
    } else {
      EXPECT_EQ(got.content_type, "application/json");
      EXPECT_EQ(got.body, c.response) << ::testing::PrintToString(c.headers);
    }
  }
}

// %q in messages escapes what does not print; printable non-ASCII text stays as it is and bytes
// that are not UTF-8 are escaped one by one.
TEST_F(PipelineTest, QuotedValuesEscapeWhatDoesNotPrint) {
  const std::string prefix = "/data/lumatrix-interfaces/logical-interface=";
  const std::vector<std::pair<std::string, std::string>> index_cases = {
      {"%C2%85", R"(\\u0085)"},  // a C1 control
      {"%C2%9B", R"(\\u009b)"},
      {"%E2%80%A8", R"(\\u2028)"},  // the line separator
      {"%E2%80%A9", R"(\\u2029)"},
      {"%C2%A0", R"(\\u00a0)"},  // a space other than U+0020
      {"a%E3%80%80b", R"(a\\u3000b)"},
      {"%E2%80%8B", R"(\\u200b)"},  // a format character
      {"%EF%BB%BF", R"(\\ufeff)"},
      {"%EE%80%80", R"(\\ue000)"},  // private use
      {"%F3%B0%80%80", R"(\\U000f0000)"},
      {"%CD%B8", R"(\\u0378)"},  // unassigned
      {"%F4%8F%BF%BF", R"(\\U0010ffff)"},
      {"%E9", R"(\\xe9)"},  // not UTF-8
      {"%ED%A0%80", R"(\\xed\\xa0\\x80)"},
      {"%01%7F", R"(\\x01\\x7f)"},
      {"%09%22%5C", R"(\\t\\\"\\\\)"},
      {"caf%C3%A9-%CE%A9-%E6%97%A5-%F0%9F%98%80",
       "caf\xc3\xa9-\xce\xa9-\xe6\x97\xa5-\xf0\x9f\x98\x80"},
      {"a%CC%81%C2%B2%E2%82%AC%C2%AB", "a\xcc\x81\xc2\xb2\xe2\x82\xac\xc2\xab"},
  };
  // None of these values is a decimal integer, so the binder refuses each one and its failure
  // message carries the quoted text.
  for (const auto& [key, quoted] : index_cases) {
    Response got = Serve("GET", prefix + key);
    EXPECT_EQ(got.status, 422) << key;
    EXPECT_EQ(got.body, R"({"code":601,"message":"index in path must be of type int64: \")" +
                            quoted + R"(\""})")
        << key;
  }

  // The same quoting applies to a header value, which arrives as raw bytes. U+0085 cannot be part
  // of a token, so the subtype after the slash counts as missing.
  Response got = Serve("PUT", prefix + "1", {{"Content-Type", "text/\xc2\x85"}}, "{}");
  EXPECT_EQ(got.status, 400);
  EXPECT_EQ(got.body,
            R"({"code":400,"message":"parsing Content-Type header from \"text/\\u0085\" failed, )"
            R"(because mime: expected token after slash"})");
}

TEST_F(PipelineTest, AcceptedBodySelectsItsReader) {
  Serve("PUT", "/data/lumatrix-interfaces/", {{"Content-Type", "application/yang-data+json"}},
        "{}");
  EXPECT_TRUE(observed_.consumer_selected);
  // Validation gets the registry's formats through the route.
  EXPECT_EQ(observed_.formats, &registry_.Formats());
  // No reset is needed before this call, since the binder replaces the whole record. If the
  // request were not bound, the true left by the PUT would fail the check.
  Serve("GET", "/data/lumatrix-interfaces/");
  EXPECT_FALSE(observed_.consumer_selected);
}

TEST_F(PipelineTest, EmptyDeclaredBodyIsNoBody) {
  http::Request r;
  r.method = "GET";
  r.path = "/data/lumatrix-interfaces";
  r.headers.Add("Content-Type", "text/plain");
  // The declared length decides: with zero, neither the body text nor its type is looked at. With
  // a body that counts, text/plain would give 415, as in the media type table.
  r.content_length = 0;
  r.body = "ignored";
  http::ResponseWriter w;
  root_->ServeHTTP(w, r);
  EXPECT_EQ(w.Status(), 501);
}

// A reply whose negotiated media type has no writer: the Accept header prefers the default
// produces type, which passes the checks because the body's type is their default offer.
TEST_F(PipelineTest, ReplyWithoutWriterIsAnInternalError) {
  // The fake registry makes writers for the YANG type only, so its default produces type,
  // application/json, has none.
  Response got =
      Serve("PUT", "/data/lumatrix-interfaces/",
            {{"Content-Type", "application/yang-data+json"}, {"Accept", "application/json"}}, "{}");
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.content_type, "application/json");
  EXPECT_EQ(got.body, R"({"code":500,"message":"can't find a producer for application/json"})");
}

// The document is served for any of these methods, byte for byte as it was loaded.
TEST_F(PipelineTest, DocumentEndpoint) {
  for (std::string method : {"GET", "POST", "DELETE"}) {
    Response got = Serve(method, "/swagger.json");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.content_type, "application/json");
    EXPECT_EQ(got.body, document_->Raw());
  }
  // The path is decoded before it is compared, so an escaped dot still finds the document.
  EXPECT_EQ(Serve("GET", "/swagger%2Ejson").body, document_->Raw());
}

TEST_F(PipelineTest, DocumentationPages) {
  Response explorer = Serve("GET", "/docs");
  EXPECT_EQ(explorer.status, 200);
  EXPECT_EQ(explorer.content_type, "text/html; charset=utf-8");
  // The title must be HTML-escaped, or its "<API>" would be read as a tag.
  EXPECT_THAT(explorer.body, ::testing::HasSubstr("<title>Test &lt;API&gt; &amp; co</title>"));
  EXPECT_THAT(explorer.body, ::testing::HasSubstr("url: '/swagger.json'"));
  EXPECT_THAT(explorer.body, ::testing::HasSubstr("swagger-ui-bundle.js"));

  // A second root over the same context, differing only in the page it serves. The POST shows that
  // this page is not tied to GET either.
  http::HandlerPtr reference = RootHandler(registry_.Context(), DocsPage::kReference, nullptr);
  http::Request r;
  r.method = "POST";
  r.path = "/docs";
  http::ResponseWriter w;
  reference->ServeHTTP(w, r);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.HeaderFields().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(w.BodyBytes(), ::testing::HasSubstr("<redoc spec-url='/swagger.json'></redoc>"));
  EXPECT_THAT(w.BodyBytes(), ::testing::HasSubstr("<title>Test &lt;API&gt; &amp; co</title>"));
  EXPECT_THAT(w.BodyBytes(), ::testing::Not(::testing::HasSubstr("swagger-ui")));
}

// The wrapper is applied once, when the root is built, and the handler it returns runs only for
// requests that match a route.
TEST(RootHandlerTest, WrapperSeesOnlyMatchedRequests) {
  auto document = LoadDocument(DocumentJson("", CompactPaths()));
  FakeRegistry registry(document);
  int wrapped = 0;
  int calls = 0;
  HandlerWrapper wrapper = [&](http::HandlerPtr next) {
    ++wrapped;
    // next is captured by value because it is a parameter that ends with the wrapper's call, while
    // the returned handler lives on. calls can be a reference, as it outlives the root.
    return http::MakeHandler([&calls, next](http::ResponseWriter& w, http::Request& r) {
      ++calls;
      next->ServeHTTP(w, r);
    });
  };
  http::HandlerPtr root = RootHandler(registry.Context(), DocsPage::kExplorer, wrapper);
  EXPECT_EQ(wrapped, 1);
  for (std::string path : {"/swagger.json", "/docs", "/nothing", "/data/lumatrix-interfaces"}) {
    http::Request r;
    // PATCH turns the one existing path into a 405, so the loop covers the document, the page, a
    // 404 and a 405, all of which must bypass the wrapper.
    r.method = path == "/data/lumatrix-interfaces" ? "PATCH" : "GET";
    r.path = path;
    http::ResponseWriter w;
    root->ServeHTTP(w, r);
  }
  EXPECT_EQ(calls, 0);
  http::Request r;
  r.method = "GET";
  r.path = "/data/lumatrix-interfaces";
  http::ResponseWriter w;
  root->ServeHTTP(w, r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(w.Status(), 501);
}

TEST(RoutingContextTest, RouteInfoLooksUpARequestThatWasNotRouted) {
  auto document = LoadDocument(DocumentJson("", CompactPaths()));
  FakeRegistry registry(document);
  http::Request r;
  r.method = "get";
  r.path = "/data/lumatrix-interfaces/logical-interface=9/";
  // The lookup takes the method in any case and ignores the closing slash; the operation it finds
  // has its method in upper case.
  RouteLookup route = registry.Context()->RouteInfo(r);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->PathTemplate(), "/data/lumatrix-interfaces/logical-interface={index}");
  EXPECT_EQ(route->Param("index"), "9");
  EXPECT_EQ(route->Operation().method, "GET");
  // Empty because the test document gives its operations no id.
  EXPECT_EQ(route->OperationId(), "");

  // Called directly, the executor routes the request itself.
  http::ResponseWriter w;
  OperationExecutor(registry.Context())->ServeHTTP(w, r);
  EXPECT_EQ(w.Status(), 501);

  r.path = "/elsewhere";
  EXPECT_FALSE(registry.Context()->RouteInfo(r));
}

// Appends part of its output before it fails, so that a test can see what becomes of a
// half-written body.
class FailingWriter final : public BodyWriter {
 public:
  ErrorPtr Produce(std::string& out, const JsonSource&) const override {
    out += "par";
    return std::make_unique<PlainError>("disk on fire");
  }
};

// Quotes are escaped but "<", ">" and "&" stay as they are. The reply sets no header itself; the
// content type seen in the pipeline tests is set before it is written.
TEST(NotImplementedReplyTest, WritesTheMessageAsAJsonString) {
  http::ResponseWriter w;
  JsonBodyWriter json;
  NotImplementedReply("say <hi> & \"bye\"").WriteResponse(w, &json);
  EXPECT_EQ(w.Status(), 501);
  EXPECT_TRUE(w.HeaderFields().Empty());
  EXPECT_EQ(w.BodyBytes(), "\"say <hi> & \\\"bye\\\"\"\n");
}

TEST(NotImplementedReplyTest, AFailedWriteIsLogged) {
  http::ResponseWriter w;
  FailingWriter failing;
  ::testing::internal::CaptureStderr();
  NotImplementedReply("x").WriteResponse(w, &failing);
  log::Flush();  // the log's own thread writes the line
  std::string logged = ::testing::internal::GetCapturedStderr();
  // The failure changes neither the status nor the bytes already written; it shows up in the log
  // alone.
  EXPECT_EQ(w.Status(), 501);
  EXPECT_EQ(w.BodyBytes(), "par");
  // Only the end is compared, because the line starts with a time stamp that differs on each run.
  EXPECT_THAT(logged, ::testing::EndsWith(" failed to write error response: disk on fire\n"));
}

}  // namespace
}  // namespace tandor::openapi
