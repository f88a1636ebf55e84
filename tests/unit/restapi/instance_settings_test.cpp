#include "restapi/instance_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "restapi/server.h"

namespace tandor::restapi {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// The listener is a pointer to a member of Server, so a case can state which listener an instance
// uses before any server exists. A duration given as {} is zero.
struct Expected {
  std::string scheme;
  http::ListenerPtr Server::*listener;
  int64_t listen_limit;
  nanoseconds read, write, idle;
  bool keep_alive;
};

// Plain options that every case starts from; the cases change what they are about.
void PlainOptions(Server& s) {
  s.Host = "127.0.0.1";
  s.ListenLimit = 5;
  s.KeepAlive = seconds(60);
  s.ReadTimeout = seconds(7);
  s.WriteTimeout = seconds(8);
  s.CleanupTimeout = seconds(9);
  s.MaxHeaderSize = 2000;
}

TEST(ResolveInstances, SettingsTable) {
  const auto kUnix = &Server::domainSocketL;
  const auto kHttp = &Server::httpServerL;
  const auto kHttps = &Server::httpsServerL;
  struct Case {
    std::string name;
    std::function<void(Server&)> options;
    std::vector<Expected> instances;
  } cases[] = {
      {"default scheme",
       [](Server&) {},
       {{"http", kHttp, 5, seconds(7), seconds(8), seconds(9), true}}},
      {"https takes every plain value it lacks",
       [](Server& s) {
         s.EnabledListeners = {"https", "unix", "http"};
       },
       {{"unix", kUnix, 0, {}, {}, seconds(9), true},
        {"http", kHttp, 5, seconds(7), seconds(8), seconds(9), true},
        {"https", kHttps, 5, seconds(7), seconds(8), seconds(9), true}}},
      {"https keeps its own values",
       [](Server& s) {
         s.EnabledListeners = {"http", "https"};
         s.TLSListenLimit = 3;
         s.TLSKeepAlive = seconds(1);
         s.TLSReadTimeout = seconds(2);
         s.TLSWriteTimeout = seconds(4);
       },
       {{"http", kHttp, 5, seconds(7), seconds(8), seconds(9), true},
        {"https", kHttps, 3, seconds(2), seconds(4), seconds(9), true}}},
      {"keep-alive off without a keep-alive time; unix reuses regardless",
       [](Server& s) {
         s.EnabledListeners = {"unix", "http", "https"};
         s.KeepAlive = nanoseconds(0);
         s.ListenLimit = 0;
       },
       {{"unix", kUnix, 0, {}, {}, seconds(9), true},
        {"http", kHttp, 0, seconds(7), seconds(8), seconds(9), false},
        {"https", kHttps, 0, seconds(7), seconds(8), seconds(9), false}}},
      {"a negative keep-alive is off, a negative cleanup time no idle timeout",
       [](Server& s) {
         s.EnabledListeners = {"http", "https"};
         s.KeepAlive = nanoseconds(-1);
         s.TLSKeepAlive = seconds(3);
         s.CleanupTimeout = seconds(-1);
       },
       {{"http", kHttp, 5, seconds(7), seconds(8), {}, false},
        {"https", kHttps, 5, seconds(7), seconds(8), {}, true}}},
      {"no scheme known", [](Server& s) { s.EnabledListeners = {"ftp"}; }, {}},
  };
  auto handler = http::MakeHandler([](http::ResponseWriter&, http::Request&) {});
  auto* pool = reinterpret_cast<http::BlockingPool*>(0x1000);  // compared, never used
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Server> server = NewServer(nullptr, nullptr, pool);
    PlainOptions(*server);
    server->SetHandler(handler);
    c.options(*server);
    std::vector<InstanceSettings> got = ResolveInstances(*server);
    ASSERT_EQ(got.size(), c.instances.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Expected& want = c.instances[i];
      const http::ServerSettings& s = got[i].config.engine;
      SCOPED_TRACE(want.scheme);
      EXPECT_EQ(got[i].scheme, want.scheme);
      EXPECT_EQ(got[i].listener, want.listener);
      EXPECT_EQ(got[i].listen_limit, want.listen_limit);
      EXPECT_EQ(s.read_timeout, want.read);
      EXPECT_EQ(s.write_timeout, want.write);
      EXPECT_EQ(s.idle_timeout, want.idle);
      EXPECT_EQ(s.keep_alive, want.keep_alive);
      EXPECT_EQ(s.handler, handler);
      EXPECT_EQ(s.max_header_bytes, 2000);
      EXPECT_EQ(got[i].config.pool, pool);
      EXPECT_EQ(got[i].config.tls, nullptr);
    }
  }
}

// The host falls back too (Listen stores it before opening), and only when empty.
TEST(ResolveTlsFallbacks, HostAsConfigured) {
  std::unique_ptr<Server> server = NewServer(nullptr);
  server->Host = "localhost";
  // The TLS host is still empty here, so the plain host is used. Once it is set to "::1" below, it
  // wins.
  EXPECT_EQ(ResolveTlsFallbacks(*server).host, "localhost");
  server->TLSHost = "::1";
  EXPECT_EQ(ResolveTlsFallbacks(*server).host, "::1");
}

}  // namespace
}  // namespace tandor::restapi
