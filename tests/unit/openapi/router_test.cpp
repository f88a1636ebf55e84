/*
 * Checks which path templates become routes and what PathParams does once it is full. The routing
 * test loads a document, lets FakeRegistry build a context over it and questions that context's
 * router, while the capacity test needs no document.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "openapi/router.h"
#include "tests/unit/openapi/fake_api.h"

namespace tandor::openapi {
namespace {

using testing::DocumentJson;
using testing::FakeRegistry;
using testing::LoadDocument;

// Templates the router cannot route are left out of its routes, not kept beside them.
TEST(RouterTest, RefusedTemplatesAreNotAmongTheRoutes) {
  const std::string nine = "/{a}/{b}/{c}/{d}/{e}/{f}/{g}/{h}/{i}";
  auto document = LoadDocument(
      DocumentJson("t", {{"/ok/{index}", {"get"}}, {nine, {"get"}}, {"unrooted/x", {"get"}}}));
  FakeRegistry registry(document);
  const Router& router = registry.Context()->GetRouter();

  // ASSERT stops the test here on a wrong count, so front() below is not called on an empty list.
  ASSERT_EQ(router.Routes().size(), 1u);
  EXPECT_EQ(router.Routes().front()->path_template, "/ok/{index}");
  EXPECT_TRUE(router.Lookup("GET", "/ok/1").route.has_value());
  Router::Match nine_match = router.Lookup("GET", "/1/2/3/4/5/6/7/8/9");
  EXPECT_FALSE(nine_match.route.has_value());
  EXPECT_TRUE(nine_match.allowed.empty());
}

TEST(PathParamsTest, AParameterBeyondTheCapacityIsAProgrammingError) {
  PathParams params;
  for (size_t i = 0; i < PathParams::kCapacity; ++i) params.Add("n", "v");
  // Both ways of adding refuse before they count the entry, so the size stays at kCapacity after
  // two throws.
  EXPECT_THROW(params.Add("n", "v"), std::length_error);
  EXPECT_THROW(params.AddEscaped("n", "v"), std::length_error);
  EXPECT_EQ(params.size(), PathParams::kCapacity);
}

}  // namespace
}  // namespace tandor::openapi
