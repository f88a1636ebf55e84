/*
 * Drives configureAPI and Server from the outside: each test prepares a TandorAPI registry, lets
 * configureAPI turn it into a root handler, sends requests through that handler and checks status,
 * headers and body. The registry is the shared state, and order matters. What a test puts into it
 * before the call may be kept, filled in or replaced, while a handler changed after the first call
 * no longer has an effect. The last test follows the same path through Server, where the registry
 * may be absent.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cmd/tandor-server/get_interface_handler.h"
#include "openapi/docs_page.h"
#include "openapi/error.h"
#include "restapi/configure_tandor.h"
#include "restapi/embedded_spec/embedded_spec.h"
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.h"
#include "restapi/operations/tandor_api.h"
#include "restapi/server.h"
#include "tests/unit/restapi/operations/api_fixture.h"

namespace tandor::restapi {
namespace {

namespace oli = orvex_lumatrix_interfaces;
using operations::testing::Call;
using operations::testing::Concrete;
using operations::testing::EmbeddedDocument;
using operations::testing::MakeRequest;

// The reply body is a quoted string followed by a newline, so the expected text must go through
// openapi::Quote and end in "\n" to match byte for byte.
std::string NotImplementedBody(std::string_view id) {
  return openapi::Quote("operation orvex_lumatrix_interfaces." + std::string(id) +
                        " has not yet been implemented") +
         "\n";
}

// GoogleTest builds a new fixture object for each test, so hooks and handlers changed in one test
// don't reach the next. The fixture owns the registry; configureAPI and Server only get a
// reference or a raw pointer to it.
class ConfigureAPI : public ::testing::Test {
 protected:
  std::unique_ptr<operations::TandorAPI> api_ = operations::NewTandorAPI(EmbeddedDocument());
};

TEST_F(ConfigureAPI, EntryHandlerAnswersReadsAndEveryOtherOperationIsNotImplemented) {
  api_->OrvexLumatrixInterfacesGetDataLumatrixInterfacesLogicalInterfaceIndexHandler =
      std::make_shared<cmd::getInterfaceHandler>();
  // Cleared slots are filled with the same reply the constructor's handlers give.
  api_->OrvexLumatrixInterfacesPostDataLumatrixInterfacesRoutesHandler = nullptr;
  api_->OrvexLumatrixInterfacesDeleteDataLumatrixInterfacesHandler = nullptr;
  http::HandlerPtr root = configureAPI(*api_);
  EXPECT_EQ(api_->Validate(), nullptr);
  // The loop runs over the whole catalogue, so a new row is tested without touching this code.
  // Concrete turns the path template into a path that can be requested.
  for (const oli::Operation& op : oli::kOperations) {
    SCOPED_TRACE(std::string(op.id));
    http::ResponseWriter w = Call(*root, MakeRequest(std::string(op.method), Concrete(op.path)));
    EXPECT_EQ(w.HeaderFields().Get("Content-Type"), "application/yang-data+json");
    if (op.id == "GetDataLumatrixInterfacesLogicalInterfaceIndex") {
      EXPECT_EQ(w.Status(), 200);
      EXPECT_EQ(w.BodyBytes(), "");
    } else {
      EXPECT_EQ(w.Status(), 501);
      EXPECT_EQ(w.BodyBytes(), NotImplementedBody(op.id));
    }
  }
}

TEST_F(ConfigureAPI, ReplacesHooksWritersAndTheErrorWriter) {
  bool pre_ran = false;
  bool post_ran = false;
  api_->PreServerShutdown = [&pre_ran] { pre_ran = true; };
  api_->ServerShutdown = [&post_ran] { post_ran = true; };
  // Status 599 is a marker: if this writer survived configureAPI, the request for an unknown path
  // below would answer 599 instead of 404.
  api_->ServeError = [](http::ResponseWriter& w, const http::Request&, const openapi::Error*) {
    w.WriteHeader(599);
  };
  openapi::BodyReaderPtr old_reader = api_->JSONConsumer;
  openapi::BodyWriterPtr old_writer = api_->JSONProducer;
  http::HandlerPtr root = configureAPI(*api_);

  // The hooks are called only after configureAPI. Flags that are still false show that the lambdas
  // above were replaced, and the calls themselves need the replacements to be callable.
  api_->PreServerShutdown();
  api_->ServerShutdown();
  EXPECT_FALSE(pre_ran);
  EXPECT_FALSE(post_ran);
  ASSERT_NE(api_->JSONConsumer, nullptr);
  ASSERT_NE(api_->JSONProducer, nullptr);
  EXPECT_NE(api_->JSONConsumer, old_reader);
  EXPECT_NE(api_->JSONProducer, old_writer);
  http::ResponseWriter w = Call(*root, MakeRequest("GET", "/nothing"));
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(w.BodyBytes(), R"({"code":404,"message":"path /nothing was not found"})");
}

TEST_F(ConfigureAPI, ServesTheExplorerPageAndTheDocumentAsWritten) {
  // Redoc is chosen first, yet /docs is expected to hold the explorer page, so configureAPI
  // overrides a choice made earlier.
  api_->UseRedoc();
  http::HandlerPtr root = configureAPI(*api_);
  http::ResponseWriter docs = Call(*root, MakeRequest("GET", "/docs"));
  EXPECT_EQ(docs.Status(), 200);
  EXPECT_EQ(docs.HeaderFields().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(docs.BodyBytes(),
            openapi::RenderExplorerPage(EmbeddedDocument()->Title(), "/swagger.json"));
  for (const char* method : {"GET", "POST"}) {
    http::ResponseWriter spec = Call(*root, MakeRequest(method, "/swagger.json"));
    EXPECT_EQ(spec.Status(), 200);
    EXPECT_EQ(spec.HeaderFields().Get("Content-Type"), "application/json");
    // The served text is the form as written, compared byte for byte, not the flat form or a new
    // serialization.
    EXPECT_EQ(spec.BodyBytes(), SwaggerJSON);
  }
}

TEST_F(ConfigureAPI, ASecondCallReusesTheTable) {
  http::HandlerPtr first = configureAPI(*api_);
  // This handler would answer with "changed". The expected body is still the first one, because
  // the handlers were bound during the first configureAPI call.
  api_->OrvexLumatrixInterfacesGetDataLumatrixInterfacesRoutesHandler =
      std::make_shared<oli::GetDataLumatrixInterfacesRoutesHandlerFunc>(
          [](oli::GetDataLumatrixInterfacesRoutesParams) {
            return std::make_unique<openapi::NotImplementedReply>("changed");
          });
  http::HandlerPtr second = configureAPI(*api_);
  EXPECT_NE(first, second);
  http::ResponseWriter w = Call(*second, MakeRequest("GET", "/data/lumatrix-interfaces/routes"));
  EXPECT_EQ(w.BodyBytes(), NotImplementedBody("GetDataLumatrixInterfacesRoutes"));
}

TEST_F(ConfigureAPI, ServerConfiguresOnlyAPresentRegistry) {
  std::unique_ptr<Server> server = NewServer(nullptr);
  server->ConfigureAPI();
  EXPECT_EQ(server->GetHandler(), nullptr);

  server->SetAPI(api_.get());
  EXPECT_EQ(server->api, api_.get());
  // SetAPI is enough to get a handler; no further ConfigureAPI call is made here. The assertion
  // must be fatal because the next line dereferences the pointer.
  ASSERT_NE(server->GetHandler(), nullptr);
  EXPECT_EQ(Call(*server->GetHandler(), MakeRequest("GET", "/data/lumatrix-interfaces")).Status(),
            501);

  server->SetAPI(nullptr);
  EXPECT_EQ(server->api, nullptr);
  EXPECT_EQ(server->GetHandler(), nullptr);

  server = NewServer(api_.get());
  server->ConfigureAPI();
  EXPECT_NE(server->GetHandler(), nullptr);
}

}  // namespace
}  // namespace tandor::restapi
