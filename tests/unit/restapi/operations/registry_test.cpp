#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "openapi/body.h"
#include "openapi/docs_page.h"
#include "openapi/error.h"
#include "openapi/serve_error.h"
#include "restapi/operations/tandor_api.h"
#include "tests/unit/restapi/operations/api_fixture.h"

namespace tandor::operations {
namespace {

namespace oli = orvex_lumatrix_interfaces;
using testing::Call;
using testing::EmbeddedDocument;
using testing::MakeRequest;

std::unique_ptr<TandorAPI> Fresh() { return NewTandorAPI(EmbeddedDocument()); }

// A handler answering 501 with a message of our own, to tell handlers apart.
template <class P>
std::shared_ptr<const oli::OperationHandler<P>> Answering(std::string message) {
  return std::make_shared<oli::OperationHandlerFunc<P>>(
      [message](P) { return std::make_unique<openapi::NotImplementedReply>(message); });
}

std::string Body(const std::string& message) { return openapi::Quote(message) + "\n"; }

TEST(Registry, ValidateNamesEveryMissingRegistrationInSlotOrder) {
  auto api = Fresh();
  EXPECT_EQ(api->Validate(), nullptr);
  api->JSONProducer = nullptr;
  api->OrvexLumatrixInterfacesDeleteDataLumatrixInterfacesHandler = nullptr;
  openapi::ErrorPtr error = api->Validate();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->Text(),
            "missing registration: JSONProducer, "
            "orvex_lumatrix_interfaces.DeleteDataLumatrixInterfacesHandler");
  api->JSONConsumer = nullptr;
  api->OrvexLumatrixInterfacesPutDataLumatrixInterfacesRoutesHandler = nullptr;
  api->OrvexLumatrixInterfacesGetDataLumatrixInterfacesHandler = nullptr;
  EXPECT_EQ(api->Validate()->Text(),
            "missing registration: JSONConsumer, JSONProducer, "
            "orvex_lumatrix_interfaces.DeleteDataLumatrixInterfacesHandler, "
            "orvex_lumatrix_interfaces.GetDataLumatrixInterfacesHandler, "
            "orvex_lumatrix_interfaces.PutDataLumatrixInterfacesRoutesHandler");
}

TEST(Registry, DefaultsAfterConstruction) {
  auto api = Fresh();
  EXPECT_EQ(api->DefaultConsumes(), "application/json");
  EXPECT_EQ(api->DefaultProduces(), "application/json");
  EXPECT_FALSE(api->Middleware);
  EXPECT_FALSE(api->Logger);
  EXPECT_TRUE(api->CommandLineOptionsGroups.empty());
  EXPECT_EQ(&api->Formats(), &openapi::FormatRegistry::Default());
  EXPECT_FALSE(api->AuthenticatorsFor({{"basic", "basic"}}));
  EXPECT_FALSE(api->Authorizer());
  api->SetDefaultProduces("text/plain");
  EXPECT_EQ(api->DefaultProduces(), "text/plain");
  api->RegisterFormat("tandor-test-format", [](std::string_view) { return true; });
  EXPECT_TRUE(api->Formats().Contains("tandor-test-format"));
}

TEST(Registry, ServeErrorForIsTheSameWriterForEveryOperation) {
  auto api = Fresh();
  int calls = 0;
  api->ServeError = [&calls](http::ResponseWriter&, const http::Request&, const openapi::Error*) {
    ++calls;
  };
  http::ResponseWriter w;
  http::Request r;
  api->ServeErrorFor("")(w, r, nullptr);
  api->ServeErrorFor("GetDataLumatrixInterfaces")(w, r, nullptr);
  EXPECT_EQ(calls, 2);
}

TEST(Registry, DefaultHandlersAnswerTheirOwnNotImplementedReply) {
  auto api = Fresh();
  std::unique_ptr<openapi::Reply> reply =
      api->OrvexLumatrixInterfacesPutDataLumatrixInterfacesRoutesHandler->Handle({});
  auto* not_implemented = dynamic_cast<openapi::NotImplementedReply*>(reply.get());
  ASSERT_NE(not_implemented, nullptr);
  EXPECT_EQ(not_implemented->Message(),
            "operation orvex_lumatrix_interfaces.PutDataLumatrixInterfacesRoutes has not yet been "
            "implemented");
}

TEST(Registry, ConsumersAndProducersMatchTheMediaTypeExactly) {
  auto api = Fresh();
  EXPECT_TRUE(api->ConsumersFor({"application/json"}).empty());
  EXPECT_TRUE(api->ConsumersFor({"Application/Yang-Data+Json"}).empty());
  auto consumers = api->ConsumersFor({"application/yang-data+json", "text/plain"});
  ASSERT_EQ(consumers.size(), 1u);
  EXPECT_EQ(consumers.at("application/yang-data+json"), api->JSONConsumer);
  auto producers = api->ProducersFor({"application/yang-data+json"});
  ASSERT_EQ(producers.size(), 1u);
  EXPECT_EQ(producers.at("application/yang-data+json"), api->JSONProducer);

  auto reader = std::make_shared<openapi::JsonBodyReader>();
  api->RegisterConsumer("application/yang-data+json", reader);
  EXPECT_EQ(api->ConsumersFor({"application/yang-data+json"}).at("application/yang-data+json"),
            reader);
  auto writer = std::make_shared<openapi::JsonBodyWriter>();
  api->RegisterProducer("text/plain", writer);
  EXPECT_EQ(api->ProducersFor({"text/plain"}).at("text/plain"), writer);
  EXPECT_TRUE(api->ConsumersFor({"text/plain"}).empty());
}

TEST(Registry, HandlerForUpperCasesTheMethodAndUsesThePathAsGiven) {
  auto api = Fresh();
  api->Init();
  http::HandlerPtr container = api->HandlerFor("get", "/data/lumatrix-interfaces");
  ASSERT_NE(container, nullptr);
  EXPECT_NE(dynamic_cast<const oli::GetDataLumatrixInterfaces*>(container.get()), nullptr);
  EXPECT_EQ(api->HandlerFor("GET", "/data/lumatrix-interfaces/"), nullptr);
  EXPECT_EQ(api->HandlerFor("GET", "/"), nullptr);
  EXPECT_EQ(api->HandlerFor("PATCH", "/data/lumatrix-interfaces"), nullptr);
  EXPECT_EQ(api->HandlerFor("GET", "/Data/Lumatrix-Interfaces"), nullptr);
}

TEST(Registry, InitBuildsTheTableOnceFromSnapshotsOfTheSlots) {
  auto api = Fresh();
  api->Init();
  http::HandlerPtr first = api->HandlerFor("DELETE", "/data/lumatrix-interfaces/routes");
  api->OrvexLumatrixInterfacesDeleteDataLumatrixInterfacesRoutesHandler =
      Answering<oli::DeleteDataLumatrixInterfacesRoutesParams>("replaced");
  api->Init();
  EXPECT_EQ(api->HandlerFor("DELETE", "/data/lumatrix-interfaces/routes"), first);

  // The table's operation type keeps the handler it was made with, and its context.
  const auto* op = dynamic_cast<const oli::DeleteDataLumatrixInterfacesRoutes*>(first.get());
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->Context, api->Context().get());
  EXPECT_NE(op->Handler, api->OrvexLumatrixInterfacesDeleteDataLumatrixInterfacesRoutesHandler);
}

TEST(Registry, ASlotReplacedAfterServeKeepsAnsweringWithTheOldHandler) {
  auto api = Fresh();
  api->OrvexLumatrixInterfacesDeleteDataLumatrixInterfacesRoutesHandler =
      Answering<oli::DeleteDataLumatrixInterfacesRoutesParams>("old");
  http::HandlerPtr root = api->Serve(nullptr);
  // Only the table keeps the old handler alive from here on.
  api->OrvexLumatrixInterfacesDeleteDataLumatrixInterfacesRoutesHandler =
      Answering<oli::DeleteDataLumatrixInterfacesRoutesParams>("new");
  http::ResponseWriter w = Call(*root, MakeRequest("delete", "/data/lumatrix-interfaces/routes"));
  EXPECT_EQ(w.BodyBytes(), Body("old"));
  // A second root handler is made over the same table.
  w = Call(*api->Serve(nullptr), MakeRequest("DELETE", "/data/lumatrix-interfaces/routes"));
  EXPECT_EQ(w.BodyBytes(), Body("old"));
}

TEST(Registry, AnEmptySlotLeavesItsOperationUnrouted) {
  auto api = Fresh();
  api->OrvexLumatrixInterfacesPostDataLumatrixInterfacesLogicalInterfaceHandler = nullptr;
  http::HandlerPtr root = api->Serve(nullptr);
  EXPECT_EQ(api->HandlerFor("POST", "/data/lumatrix-interfaces/logical-interface"), nullptr);
  http::ResponseWriter w =
      Call(*root, MakeRequest("POST", "/data/lumatrix-interfaces/logical-interface/"));
  EXPECT_EQ(w.Status(), 404);
}

TEST(Registry, MiddlewareReplacesTheRootHandlerAfterTheTableIsBuilt) {
  auto api = Fresh();
  http::HandlerPtr mine =
      http::MakeHandler([](http::ResponseWriter& w, http::Request&) { w.WriteHeader(299); });
  bool got_builder = false;
  api->Middleware = [&](openapi::HandlerWrapper builder) {
    got_builder = static_cast<bool>(builder);
    return mine;
  };
  EXPECT_EQ(api->Serve([](http::HandlerPtr h) { return h; }), mine);
  EXPECT_TRUE(got_builder);
  EXPECT_NE(api->HandlerFor("GET", "/data/lumatrix-interfaces"), nullptr);
}

TEST(Registry, TheServeBuilderWrapsOnlyMatchedRequests) {
  auto api = Fresh();
  int wrapped = 0;
  http::HandlerPtr root = api->Serve([&wrapped](http::HandlerPtr next) {
    return http::MakeHandler([&wrapped, next](http::ResponseWriter& w, http::Request& r) {
      ++wrapped;
      next->ServeHTTP(w, r);
    });
  });
  EXPECT_EQ(Call(*root, MakeRequest("GET", "/data/lumatrix-interfaces/routes")).Status(), 501);
  EXPECT_EQ(Call(*root, MakeRequest("GET", "/nothing")).Status(), 404);
  EXPECT_EQ(Call(*root, MakeRequest("GET", "/swagger.json")).Status(), 200);
  EXPECT_EQ(wrapped, 1);
}

TEST(Registry, AddMiddlewareForWrapsOneEntry) {
  auto api = Fresh();
  auto marker = [](http::HandlerPtr next) {
    return http::MakeHandler([next](http::ResponseWriter& w, http::Request& r) {
      w.Header().Set("X-Wrapped", "yes");
      next->ServeHTTP(w, r);
    });
  };
  api->AddMiddlewareFor("put", "/data/lumatrix-interfaces/routes", marker);
  http::HandlerPtr before = api->HandlerFor("GET", "/data/lumatrix-interfaces/routes");
  api->AddMiddlewareFor("PATCH", "/data/lumatrix-interfaces/routes", marker);
  api->AddMiddlewareFor("GET", "/data/lumatrix-interfaces/routes/", marker);
  EXPECT_EQ(api->HandlerFor("GET", "/data/lumatrix-interfaces/routes"), before);

  http::HandlerPtr root = api->Serve(nullptr);
  http::ResponseWriter put = Call(*root, MakeRequest("PUT", "/data/lumatrix-interfaces/routes"));
  EXPECT_EQ(put.HeaderFields().Get("X-Wrapped"), "yes");
  EXPECT_EQ(put.Status(), 501);
  http::ResponseWriter get = Call(*root, MakeRequest("GET", "/data/lumatrix-interfaces/routes"));
  EXPECT_FALSE(get.HeaderFields().Has("X-Wrapped"));
}

TEST(Registry, TheDocsPageFollowsTheChoice) {
  auto api = Fresh();
  http::HandlerPtr reference = api->Serve(nullptr);
  api->UseSwaggerUI();
  http::HandlerPtr explorer = api->Serve(nullptr);
  std::string reference_page(Call(*reference, MakeRequest("GET", "/docs")).BodyBytes());
  std::string explorer_page(Call(*explorer, MakeRequest("GET", "/docs")).BodyBytes());
  const std::string& title = EmbeddedDocument()->Title();
  EXPECT_EQ(reference_page, openapi::RenderReferencePage(title, "/swagger.json"));
  EXPECT_EQ(explorer_page, openapi::RenderExplorerPage(title, "/swagger.json"));
  EXPECT_NE(reference_page, explorer_page);
}

}  // namespace
}  // namespace tandor::operations
