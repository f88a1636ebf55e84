/*
 * Tests the storing PUT and GET handlers together through the root handler, as requests would
 * reach them. Each test gets a new registry and an empty store from SetUp, so names created in one
 * test do not exist in the next. Serve builds a request from a method, an interface name and an
 * optional body, and Body writes the matching JSON. The cases cover creating and replacing, the
 * error replies, and many threads writing the same names.
 */
#include "examples/physical_interface_store.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/api/handler.h"
#include "openapi/document.h"
#include "restapi/configure_tandor.h"
#include "restapi/embedded_spec/embedded_spec.h"
#include "restapi/operations/tandor_api.h"

namespace tandor::examples {
namespace {

// Ends at the equals sign; Serve appends the name and a slash, so eth0 gives the path ending in
// physical-interface=eth0/.
constexpr char kPath[] = "/data/lumatrix-interfaces/physical-interface=";

// The arguments go into the JSON unescaped, so they must not contain quotes or backslashes.
std::string Body(const std::string& name, const std::string& description) {
  return R"({"physical-interface":{"name":")" + name + R"(","id":{"name":")" + name +
         R"(","description":")" + description + R"("}}})";
}

// Both handlers share one store, in the registry as the server builds it.
class PhysicalInterfaceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = openapi::ApiDocument::Load(restapi::SwaggerJSON, restapi::FlatSwaggerJSON);
    ASSERT_NE(loaded.document, nullptr) << loaded.error;
    api_ = operations::NewTandorAPI(loaded.document);
    // Both handlers must get this same store, or a GET would not find what a PUT has stored.
    auto store = std::make_shared<PhysicalInterfaceStore>();
    api_->OrvexLumatrixInterfacesPutDataLumatrixInterfacesPhysicalInterfaceNameHandler =
        NewPutPhysicalInterfaceHandler(store);
    api_->OrvexLumatrixInterfacesGetDataLumatrixInterfacesPhysicalInterfaceNameHandler =
        NewGetStoredPhysicalInterfaceHandler(store);
    root_ = restapi::configureAPI(*api_);
  }

  http::ResponseWriter Serve(std::string method, const std::string& name, std::string body = "") {
    http::Request request;
    request.method = std::move(method);
    request.target = kPath + name + "/";
    request.path = request.target;
    if (!body.empty()) {
      request.headers.Add("Content-Type", "application/yang-data+json");
      // The size is taken before the next line moves the body.
      request.content_length = static_cast<int64_t>(body.size());
      request.body = std::move(body);
    }
    http::ResponseWriter response;
    root_->ServeHTTP(response, request);
    return response;
  }

  std::unique_ptr<operations::TandorAPI> api_;
  http::HandlerPtr root_;
};

TEST_F(PhysicalInterfaceStoreTest, PutCreatesThenReplacesWithoutBodies) {
  http::ResponseWriter created = Serve("PUT", "eth0", Body("eth0", "first"));
  EXPECT_EQ(created.Status(), 201);
  // A success without a body must not announce a media type either; the same holds for the 204
  // below.
  EXPECT_FALSE(created.HeaderFields().Has("Content-Type"));
  EXPECT_EQ(created.BodyBytes(), "");

  http::ResponseWriter replaced = Serve("PUT", "eth0", Body("eth0", "second"));
  EXPECT_EQ(replaced.Status(), 204);
  EXPECT_FALSE(replaced.HeaderFields().Has("Content-Type"));
  EXPECT_EQ(replaced.BodyBytes(), "");

  http::ResponseWriter read = Serve("GET", "eth0");
  EXPECT_EQ(read.Status(), 200);
  EXPECT_EQ(read.HeaderFields().Get("Content-Type"), "application/yang-data+json");
  // The description "second" shows that the later PUT replaced the first. The reply puts id before
  // name, although the request had them the other way round.
  EXPECT_EQ(read.BodyBytes(),
            R"({"physical-interface":{"id":{"description":"second","name":"eth0"},)"
            R"("name":"eth0"}})"
            "\n");
}

TEST_F(PhysicalInterfaceStoreTest, ErrorsAreJsonWithTheirStatus) {
  struct Case {
    const char* method;
    const char* name;
    std::string body;
    int status;
    const char* json;
  };
  // The first body names eth1 on the path of eth0. The second is valid JSON without an interface;
  // as a non-empty string it is still sent with its Content-Type. The third asks for a name that
  // was not stored.
  for (const Case& c : {
           Case{"PUT", "eth0", Body("eth1", "x"), 400,
                R"({"code":400,"message":"the body names another interface than the path"})"},
           Case{"PUT", "eth0", "{}", 400,
                R"({"code":400,"message":"the body holds no physical-interface"})"},
           Case{"GET", "eth9", "", 404, R"({"code":404,"message":"no interface eth9"})"},
       }) {
    http::ResponseWriter response = Serve(c.method, c.name, c.body);
    EXPECT_EQ(response.Status(), c.status) << c.json;
    EXPECT_EQ(response.HeaderFields().Get("Content-Type"), "application/yang-data+json");
    // The writer ends the JSON with a newline, which the table leaves out.
    EXPECT_EQ(response.BodyBytes(), std::string(c.json) + "\n");
  }
}

TEST_F(PhysicalInterfaceStoreTest, ConcurrentPutsCreateEachNameOnce) {
  constexpr int kThreads = 8;
  constexpr int kNames = 50;
  std::atomic<int> created{0};
  std::atomic<int> replaced{0};
  std::atomic<int> other{0};
  {
    // A jthread joins when destroyed, so the end of this block waits for every writer before the
    // counters are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while the threads run; the rest is
      // captured by reference and outlives them.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kNames; ++i) {
          std::string name = "eth" + std::to_string(i);
          int status = Serve("PUT", name, Body(name, "from " + std::to_string(t))).Status();
          // The conditional yields a reference to one of the three counters, and that one is
          // incremented atomically.
          ++(status == 201 ? created : status == 204 ? replaced : other);
        }
      });
    }
  }
  EXPECT_EQ(created.load(), kNames);
  // 8 threads times 50 names are 400 PUTs: 50 create, and the other 7 * 50 = 350 replace.
  EXPECT_EQ(replaced.load(), (kThreads - 1) * kNames);
  EXPECT_EQ(other.load(), 0);
}

}  // namespace
}  // namespace tandor::examples
