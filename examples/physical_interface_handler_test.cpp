/*
 * Checks the example handler for physical interfaces through the complete root handler. SetUp
 * loads the embedded document, puts the handler into the registry and builds the root from it;
 * Serve then passes a hand-made request through that root and returns the recorded response. The
 * tests look at the JSON body, the decoding of the path parameter and an operation left without a
 * handler.
 */
#include "examples/physical_interface_handler.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "http/api/handler.h"
#include "openapi/document.h"
#include "restapi/configure_tandor.h"
#include "restapi/embedded_spec/embedded_spec.h"
#include "restapi/operations/tandor_api.h"

namespace tandor::examples {
namespace {

// The registry as the server builds it, with the example's handler in its slot; requests go
// through the root handler in-process, without sockets.
class PhysicalInterfaceHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = openapi::ApiDocument::Load(restapi::SwaggerJSON, restapi::FlatSwaggerJSON);
    // A fatal check, so SetUp stops here and does not build a registry from a null document.
    ASSERT_NE(loaded.document, nullptr) << loaded.error;
    api_ = operations::NewTandorAPI(loaded.document);
    // The slot has to be filled before configureAPI builds the root handler below.
    api_->OrvexLumatrixInterfacesGetDataLumatrixInterfacesPhysicalInterfaceNameHandler =
        NewPhysicalInterfaceHandler();
    root_ = restapi::configureAPI(*api_);
  }

  http::ResponseWriter Serve(std::string method, std::string path) {
    http::Request request;
    request.method = std::move(method);
    request.target = path;
    request.path = std::move(path);
    http::ResponseWriter response;
    root_->ServeHTTP(response, request);
    return response;
  }

  std::unique_ptr<operations::TandorAPI> api_;
  http::HandlerPtr root_;
};

TEST_F(PhysicalInterfaceHandlerTest, AnswersTheInterfaceAsJson) {
  http::ResponseWriter response =
      Serve("GET", "/data/lumatrix-interfaces/physical-interface=eth0/");
  EXPECT_EQ(response.Status(), 200);
  EXPECT_EQ(response.HeaderFields().Get("Content-Type"), "application/yang-data+json");
  // The exact text covers more than the values: unset parts such as properties and state are left
  // out, and a newline ends the body.
  EXPECT_EQ(response.BodyBytes(),
            R"({"physical-interface":{"id":{"description":"management port","ifindex":1,)"
            R"("name":"eth0","type":"ethernet"},"name":"eth0"}})"
            "\n");
}

TEST_F(PhysicalInterfaceHandlerTest, GetsTheDecodedName) {
  http::ResponseWriter response =
      Serve("GET", "/data/lumatrix-interfaces/physical-interface=port%2F1/");
  // The encoded slash must not split the segment, and the handler must see port/1.
  EXPECT_EQ(response.Status(), 200);
  EXPECT_NE(response.BodyBytes().find(R"("name":"port/1")"), std::string::npos)
      << response.BodyBytes();
}

TEST_F(PhysicalInterfaceHandlerTest, OtherOperationsOfThePathKeepTheirHandlers) {
  http::ResponseWriter response =
      Serve("DELETE", "/data/lumatrix-interfaces/physical-interface=eth0/");
  // Only the GET slot was filled, so DELETE on the same path still answers 501.
  EXPECT_EQ(response.Status(), 501);
}

}  // namespace
}  // namespace tandor::examples
