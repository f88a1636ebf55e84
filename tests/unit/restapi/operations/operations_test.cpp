#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "openapi/error.h"
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.h"
#include "restapi/operations/orvex_lumatrix_interfaces/responses.h"
#include "restapi/operations/tandor_api.h"
#include "tests/unit/restapi/operations/api_fixture.h"

namespace tandor::operations {
namespace {

namespace oli = orvex_lumatrix_interfaces;
using testing::Call;
using testing::Concrete;
using testing::EmbeddedDocument;
using testing::kYang;
using testing::MakeRequest;

TEST(Operations, EveryCatalogueOperationAnswersItsNotImplementedReply) {
  auto api = NewTandorAPI(EmbeddedDocument());
  http::HandlerPtr root = api->Serve(nullptr);
  for (const oli::Operation& op : oli::kOperations) {
    SCOPED_TRACE(std::string(op.id));
    http::ResponseWriter w = Call(*root, MakeRequest(std::string(op.method), Concrete(op.path)));
    EXPECT_EQ(w.Status(), 501);
    EXPECT_EQ(w.HeaderFields().Get("Content-Type"), kYang);
    EXPECT_EQ(w.BodyBytes(), openapi::Quote("operation orvex_lumatrix_interfaces." +
                                            std::string(op.id) + " has not yet been implemented") +
                                 "\n");
  }
}

TEST(Operations, ReadingALogicalInterfaceAnswers200WithAnEmptyBodyOnceItsHandlerIsInstalled) {
  auto api = NewTandorAPI(EmbeddedDocument());
  api->OrvexLumatrixInterfacesGetDataLumatrixInterfacesLogicalInterfaceIndexHandler =
      std::make_shared<oli::GetDataLumatrixInterfacesLogicalInterfaceIndexHandlerFunc>(
          [](oli::GetDataLumatrixInterfacesLogicalInterfaceIndexParams) {
            return oli::NewGetDataLumatrixInterfacesLogicalInterfaceIndexOK();
          });
  http::HandlerPtr root = api->Serve(nullptr);
  for (const oli::Operation& op : oli::kOperations) {
    SCOPED_TRACE(std::string(op.id));
    http::ResponseWriter w = Call(*root, MakeRequest(std::string(op.method), Concrete(op.path)));
    const bool implemented = op.id == "GetDataLumatrixInterfacesLogicalInterfaceIndex";
    EXPECT_EQ(w.Status(), implemented ? 200 : 501);
    EXPECT_EQ(w.HeaderFields().Get("Content-Type"), kYang);
    EXPECT_EQ(w.BodyBytes().empty(), implemented);
  }
  for (const char* key : {"-5", "0", "7"}) {
    http::ResponseWriter w =
        Call(*root,
             MakeRequest("GET", std::string("/data/lumatrix-interfaces/logical-interface=") + key));
    EXPECT_EQ(w.Status(), 200) << key;
    EXPECT_EQ(w.BodyBytes(), "") << key;
  }
}

TEST(Operations, EveryOperationGetsATableEntryAndARoute) {
  auto api = NewTandorAPI(EmbeddedDocument());
  EXPECT_EQ(api->HandlerFor("GET", "/data/lumatrix-interfaces"), nullptr);  // not built yet
  api->Serve(nullptr);
  std::set<const http::Handler*> entries;
  for (const oli::Operation& op : oli::kOperations) {
    std::string key(op.path.substr(0, op.path.size() - 1));
    http::HandlerPtr entry = api->HandlerFor(op.method, key);
    ASSERT_NE(entry, nullptr) << op.id;
    entries.insert(entry.get());
  }
  EXPECT_EQ(entries.size(), oli::kOperations.size());
  std::set<std::pair<std::string, std::string>> routes;
  for (const auto& route : api->Context()->GetRouter().Routes()) {
    routes.emplace(route->method, route->path_template);
  }
  for (const oli::Operation& op : oli::kOperations) {
    std::string key(op.path.substr(0, op.path.size() - 1));
    EXPECT_TRUE(routes.contains({std::string(op.method), key})) << op.id;
  }
}

TEST(Operations, OKReplyWritesItsPayloadAsJsonWithALineFeed) {
  auto reply = oli::NewGetDataLumatrixInterfacesLogicalInterfaceIndexOK();
  models::OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterfaceWrapper payload;
  payload.LogicalInterface.emplace().Index = 3;
  EXPECT_EQ(&reply->WithPayload(payload), reply.get());
  openapi::JsonBodyWriter writer;
  http::ResponseWriter w;
  reply->WriteResponse(w, &writer);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_FALSE(w.HeaderFields().Has("Content-Type"));
  EXPECT_EQ(w.BodyBytes(), "{\"logical-interface\":{\"index\":3}}\n");

  http::ResponseWriter empty;
  oli::NewGetDataLumatrixInterfacesLogicalInterfaceIndexOK()->WriteResponse(empty, &writer);
  EXPECT_EQ(empty.Status(), 200);
  EXPECT_EQ(empty.BodyBytes(), "");
}

// A writer that always fails: the reply cannot complete and must not pretend it did.
class FailingWriter final : public openapi::BodyWriter {
 public:
  openapi::ErrorPtr Produce(std::string&, const openapi::JsonSource&) const override {
    return std::make_unique<openapi::PlainError>("disk on fire");
  }
};

TEST(Operations, OKReplyRaisesAWriterFailure) {
  auto reply = oli::NewGetDataLumatrixInterfacesLogicalInterfaceIndexOK();
  reply->SetPayload({});
  http::ResponseWriter w;
  FailingWriter writer;
  EXPECT_THROW(reply->WriteResponse(w, &writer), std::runtime_error);
  EXPECT_EQ(w.Status(), 200);
}

}  // namespace
}  // namespace tandor::operations
