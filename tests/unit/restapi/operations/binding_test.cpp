#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <boost/json/value.hpp>

#include "openapi/body.h"
#include "openapi/error.h"
#include "restapi/operations/tandor_api.h"
#include "tests/unit/restapi/operations/api_fixture.h"

namespace tandor::operations {
namespace {

namespace oli = orvex_lumatrix_interfaces;
using testing::Call;
using testing::EmbeddedDocument;
using testing::MakeRequest;

// Puts a handler into the slot that keeps the last record it was given.
template <class P>
void Record(std::shared_ptr<const oli::OperationHandler<P>>& slot, std::optional<P>* seen) {
  slot = std::make_shared<oli::OperationHandlerFunc<P>>([seen](P params) {
    *seen = std::move(params);
    return std::make_unique<openapi::NotImplementedReply>("recorded");
  });
}

class Binding : public ::testing::Test {
 protected:
  http::ResponseWriter Serve(http::Request r) {
    if (!root_) root_ = api_->Serve(nullptr);
    return Call(*root_, std::move(r));
  }

  // The binder's own result, through the same request checks as the operation type.
  template <class P>
  openapi::ErrorPtr Bind(http::Request r, P& params) {
    api_->Init();
    auto context = api_->Context();
    openapi::RouteLookup route = context->RouteInfo(r);
    EXPECT_TRUE(route);
    return context->BindValidRequest(r, *route, &params);
  }

  std::unique_ptr<TandorAPI> api_ = NewTandorAPI(EmbeddedDocument());
  http::HandlerPtr root_;
};

std::string ErrorBody(int code, const std::string& message) {
  return "{\"code\":" + std::to_string(code) + ",\"message\":" + openapi::Quote(message) + "}";
}

std::string IndexFailure(const std::string& text) {
  return ErrorBody(601, "index in path must be of type int64: " + openapi::Quote(text));
}

// The JSON reader's own reason for a body it cannot decode.
std::string ReaderReason(std::string_view body) {
  struct Ignore final : openapi::JsonTarget {
    openapi::ErrorPtr FromJson(const boost::json::value&) override { return nullptr; }
  } target;
  openapi::ErrorPtr error = openapi::JsonBodyReader().Consume(body, target);
  return error ? error->Text() : "decoded";
}

TEST_F(Binding, IndexIsASigned64BitDecimal) {
  std::optional<oli::GetDataLumatrixInterfacesLogicalInterfaceIndexParams> seen;
  Record(api_->OrvexLumatrixInterfacesGetDataLumatrixInterfacesLogicalInterfaceIndexHandler, &seen);
  struct Case {
    std::string key;
    std::optional<int64_t> index;  // empty: 601
  };
  const Case cases[] = {
      {"1", 1},
      {"-1", -1},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"abc", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"1a", std::nullopt},
      {"+-1", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    seen.reset();
    http::ResponseWriter w =
        Serve(MakeRequest("GET", "/data/lumatrix-interfaces/logical-interface=" + c.key + "/"));
    if (c.index) {
      ASSERT_TRUE(seen);
      EXPECT_EQ(seen->Index, *c.index);
    } else {
      EXPECT_FALSE(seen);
      EXPECT_EQ(w.Status(), 422);
      EXPECT_EQ(w.HeaderFields().Get("Content-Type"), "application/json");
      EXPECT_EQ(w.BodyBytes(), IndexFailure(c.key));
    }
  }
  // The decoded text is what is reported.
  Serve(MakeRequest("GET", "/data/lumatrix-interfaces/logical-interface=%201"));
  EXPECT_FALSE(seen);
}

TEST(BindIndex, FailureLeavesIndexAsItWas) {
  int64_t index = 0;
  openapi::ErrorPtr error = oli::BindIndexValue("x", index);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(index, 0);
  auto* failure = dynamic_cast<openapi::ValidationFailure*>(error.get());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->Name(), "index");
  EXPECT_EQ(failure->In(), "path");
  EXPECT_EQ(failure->Value(), "x");
  EXPECT_EQ(oli::BindIndexValue("5", index), nullptr);
  EXPECT_EQ(index, 5);
  EXPECT_NE(oli::BindIndexValue("", index), nullptr);
  EXPECT_EQ(index, 5);
}

TEST_F(Binding, NamesAreDecodedAndTakenAsTheyCome) {
  std::optional<oli::GetDataLumatrixInterfacesPhysicalInterfaceNameParams> seen;
  Record(api_->OrvexLumatrixInterfacesGetDataLumatrixInterfacesPhysicalInterfaceNameHandler, &seen);
  Serve(MakeRequest("GET", "/data/lumatrix-interfaces/physical-interface=eth%2F1/"));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Name, "eth/1");
  seen.reset();
  Serve(MakeRequest("GET", "/data/lumatrix-interfaces/physical-interface=/"));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Name, "");
}

TEST_F(Binding, ZeroContentLengthMeansNoBodyAndReachesTheHandler) {
  std::optional<oli::PutDataLumatrixInterfacesRoutesParams> seen;
  Record(api_->OrvexLumatrixInterfacesPutDataLumatrixInterfacesRoutesHandler, &seen);
  http::Request r = MakeRequest("PUT", "/data/lumatrix-interfaces/routes/");
  r.content_length = 0;
  r.headers.Set("Content-Length", "0");
  Serve(std::move(r));
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->OrvexLumatrixInterfacesLumatrixinterfacesRoutesBodyParam);
  EXPECT_NE(seen->HTTPRequest, nullptr);
}

TEST_F(Binding, UndecodableBodiesAreParseFailuresUnderTheirParseName) {
  struct Case {
    std::string path;
    std::string body;
    std::string parse_name;
  };
  const Case cases[] = {
      {"/data/lumatrix-interfaces/routes/", "{",
       "orvexLumatrixInterfacesLumatrixinterfacesRoutesBodyParam"},
      {"/data/lumatrix-interfaces/routes/", "   ",
       "orvexLumatrixInterfacesLumatrixinterfacesRoutesBodyParam"},
      {"/data/lumatrix-interfaces/logical-interface=1/id/", "[",
       "orvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceIdBodyParam"},
      {"/data/lumatrix-interfaces/routes/ipv4-static-route=x/", "nul",
       "orvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4StaticRouteBodyParam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    http::ResponseWriter w = Serve(MakeRequest("PUT", c.path, c.body));
    EXPECT_EQ(w.Status(), 400);
    EXPECT_EQ(w.BodyBytes(), ErrorBody(400, "parsing " + c.parse_name + " body from \"\" failed, " +
                                                "because " + ReaderReason(c.body)));
  }
}

TEST_F(Binding, OnlyTheFirstJsonValueOfTheBodyIsRead) {
  std::optional<oli::PutDataLumatrixInterfacesRoutesParams> seen;
  Record(api_->OrvexLumatrixInterfacesPutDataLumatrixInterfacesRoutesHandler, &seen);
  Serve(MakeRequest("PUT", "/data/lumatrix-interfaces/routes/",
                    R"({"routes":{}} and then {"this is not json)"));
  ASSERT_TRUE(seen);
  ASSERT_TRUE(seen->OrvexLumatrixInterfacesLumatrixinterfacesRoutesBodyParam);
  EXPECT_TRUE(seen->OrvexLumatrixInterfacesLumatrixinterfacesRoutesBodyParam->Routes);
}

TEST_F(Binding, FailuresAreGatheredBodyFirstAndTheBodysIsAnswered) {
  const std::string path = "/data/lumatrix-interfaces/logical-interface=abc/";
  oli::PutDataLumatrixInterfacesLogicalInterfaceIndexParams params;
  openapi::ErrorPtr error = Bind(MakeRequest("PUT", path, "{"), params);
  auto* list = dynamic_cast<openapi::FailureList*>(error.get());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Members().size(), 2u);
  EXPECT_NE(dynamic_cast<openapi::ParseFailure*>(list->Members()[0].get()), nullptr);
  EXPECT_EQ(list->Members()[1]->Code(), 601);
  EXPECT_EQ(params.Index, 0);

  http::ResponseWriter w = Serve(MakeRequest("PUT", path, "{"));
  EXPECT_EQ(w.Status(), 400);
}

TEST_F(Binding, BodyFailingValidationIsAnsweredAndNotStored) {
  const std::string path = "/data/lumatrix-interfaces/physical-interface=eth0/properties/ethernet";
  const std::string body = R"({"ethernet":{"speed":"fast"}})";
  oli::PutDataLumatrixInterfacesPhysicalInterfaceNamePropertiesEthernetParams params;
  ASSERT_NE(Bind(MakeRequest("PUT", path, body), params), nullptr);
  EXPECT_FALSE(params.OrvexLumatrixInterfacesEthernetIfPropertiesGroupBodyParam);
  EXPECT_EQ(params.Name, "eth0");

  http::ResponseWriter w = Serve(MakeRequest("PUT", path, body));
  EXPECT_EQ(w.Status(), 422);
  EXPECT_EQ(w.BodyBytes(),
            ErrorBody(606, "speed in body should be one of [Unknown 10M 100M 1G 10G]"));
}

TEST_F(Binding, NextHopPutBindsBodyDestinationAndIndex) {
  std::optional<oli::PutDataLumatrixInterfacesRoutesIPV4StaticRouteDestinationNextHopIndexParams>
      seen;
  Record(
      api_->OrvexLumatrixInterfacesPutDataLumatrixInterfacesRoutesIPV4StaticRouteDestinationNextHopIndexHandler,
      &seen);
  http::ResponseWriter w = Serve(MakeRequest(
      "PUT", "/data/lumatrix-interfaces/routes/ipv4-static-route=10.0.0.0%2F8/next-hop=42/",
      R"({"next-hop":{"index":42,"ip-address":"192.0.2.1","metric":5}})"));
  ASSERT_TRUE(seen) << w.BodyBytes();
  EXPECT_EQ(seen->Destination, "10.0.0.0/8");
  EXPECT_EQ(seen->Index, 42);
  const auto& body =
      seen->OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopBodyParam;
  ASSERT_TRUE(body);
  ASSERT_TRUE(body->NextHop);
  EXPECT_EQ(
      body->NextHop->OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1
          .IPAddress,
      "192.0.2.1");
}

}  // namespace
}  // namespace tandor::operations
