#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tandor-server/get_interface_handler.h"
#include "http/runtime/io_runtime.h"
#include "restapi/operations/tandor_api.h"
#include "restapi/server.h"
#include "tests/unit/http/runtime/test_client.h"
#include "tests/unit/restapi/operations/api_fixture.h"

namespace tandor::restapi {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char kGet[] =
    "GET /data/lumatrix-interfaces/logical-interface=1/ HTTP/1.1\r\nHost: t\r\n\r\n";

// A registry and a server on 127.0.0.1 with a system-chosen port. Log lines and shutdown hooks
// are recorded in one sequence, in the order they happen.
class ServeInProcess : public ::testing::Test {
 protected:
  ServeInProcess() {
    api_->OrvexLumatrixInterfacesGetDataLumatrixInterfacesLogicalInterfaceIndexHandler =
        std::make_shared<cmd::getInterfaceHandler>();
    server_->ConfigureAPI();
    api_->Logger = [this](std::string_view line) { Record(std::string(line)); };
    api_->PreServerShutdown = [this] { Record("<PreServerShutdown>"); };
    api_->ServerShutdown = [this] { Record("<ServerShutdown>"); };
    server_->EnabledListeners = {"http"};
    server_->Host = "127.0.0.1";
    server_->KeepAlive = seconds(60);
    server_->GracefulTimeout = seconds(10);
  }

  ~ServeInProcess() override {
    if (serving_.joinable()) {
      server_->Shutdown();
      serving_.join();
    }
  }

  void StartServing() {
    serving_ = std::thread([this] {
      http::Result<void> served = server_->Serve();
      serve_result_ = served ? "" : served.error().text;
    });
  }

  // Waits for the line that starts with `prefix` and returns the rest of it.
  std::string WaitFor(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    std::string rest;
    bool found = changed_.wait_for(lock, seconds(10), [&] {
      for (const std::string& line : events_) {
        if (line.rfind(prefix, 0) == 0) {
          rest = line.substr(prefix.size());
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(found) << "no line starting with " << prefix;
    return rest;
  }

  // Serve's error text, "" on success.
  std::string JoinServe() {
    serving_.join();
    return serve_result_;
  }

  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::unique_ptr<operations::TandorAPI> api_ =
      operations::NewTandorAPI(operations::testing::EmbeddedDocument());
  // Between the registry and the server, as in main: connections left when it goes reach no
  // destroyed handler.
  http::IoRuntime runtime_{2};
  std::unique_ptr<Server> server_ = NewServer(api_.get(), &runtime_);

 private:
  void Record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::thread serving_;
  std::string serve_result_;
};

TEST_F(ServeInProcess, ServesUntilShutdownThenRunsTheHooksInOrder) {
  StartServing();
  const std::string address = WaitFor("Serving tandor at http://");
  ASSERT_EQ(address, "127.0.0.1:" + std::to_string(server_->Port));
  {
    http::testing::Client client(address);
    ASSERT_TRUE(client.Send(kGet));
    auto response = client.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status_line, "HTTP/1.1 200 OK");
  }
  server_->Shutdown();
  EXPECT_EQ(JoinServe(), "");

  std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 4u) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0], "Serving tandor at http://" + address);
  EXPECT_EQ(events[1], "<PreServerShutdown>");
  // The stop line is written as the instance begins to drain, so it may follow the last hook.
  EXPECT_THAT(std::vector(events.begin() + 2, events.end()),
              ::testing::UnorderedElementsAre("Stopped serving tandor at http://" + address,
                                              "<ServerShutdown>"));
  // A second shutdown after Serve returned changes nothing.
  server_->Shutdown();
  EXPECT_EQ(Events().size(), 4u);
}

TEST_F(ServeInProcess, SignalsStartTheShutdownOnceAndEveryReportIsInBeforeServeReturns) {
  const std::string socket_path =
      ::testing::TempDir() + "serve_test_" + std::to_string(::getpid()) + ".sock";
  server_->EnabledListeners = {"unix", "http"};
  server_->SocketPath = socket_path;
  server_->GracefulTimeout = milliseconds(300);
  StartServing();
  const std::string address = WaitFor("Serving tandor at http://");
  // On both instances a request whose body has not all arrived keeps the shutdown waiting until
  // its deadline.
  std::vector<std::unique_ptr<http::testing::Client>> clients;
  for (const std::string& to : {socket_path, address}) {
    clients.push_back(std::make_unique<http::testing::Client>(to));
    ASSERT_TRUE(clients.back()->Send(
        "PUT /data/lumatrix-interfaces/routes/ HTTP/1.1\r\nHost: t\r\n"
        "Content-Type: application/yang-data+json\r\nContent-Length: 10\r\n\r\n{"));
  }
  std::this_thread::sleep_for(milliseconds(100));

  // The serving lines come after the handlers are installed, so the signal cannot end the test.
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  WaitFor("Shutting down... ");
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  WaitFor("Server already shutting down");
  EXPECT_EQ(JoinServe(), "");

  std::vector<std::string> events = Events();
  auto position = [&](const std::string& event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
  };
  EXPECT_LT(position("Shutting down... "), position("<PreServerShutdown>"));
  EXPECT_LT(position("<PreServerShutdown>"),
            position("HTTP server Shutdown: context deadline exceeded"));
  EXPECT_EQ(
      std::count(events.begin(), events.end(), "HTTP server Shutdown: context deadline exceeded"),
      2);
  // Both instances stop serving as the shutdown begins, not one after the other's drain.
  const auto deadline_missed = position("HTTP server Shutdown: context deadline exceeded");
  EXPECT_LT(position("Stopped serving tandor at http://" + address), deadline_missed);
  EXPECT_LT(position("Stopped serving tandor at unix://" + socket_path), deadline_missed);
  // The instances missed their deadline, so the last hook does not run.
  EXPECT_EQ(position("<ServerShutdown>"), events.size());
}

TEST_F(ServeInProcess, FailedTlsSetUpReturnsWithTheUnixListenerLeftOpen) {
  const std::string socket_path =
      ::testing::TempDir() + "serve_test_" + std::to_string(::getpid()) + ".sock";
  std::filesystem::remove(socket_path);
  server_->EnabledListeners = {"unix", "https"};
  server_->SocketPath = socket_path;
  server_->TLSCertificate = "/nonexistent/cert.pem";
  server_->TLSCertificateKey = "/nonexistent/key.pem";
  StartServing();
  EXPECT_NE(JoinServe(), "");
  EXPECT_EQ(WaitFor("Serving tandor at unix://"), socket_path);
  // A failed start cleans nothing up: the socket file stays until someone removes it.
  EXPECT_TRUE(std::filesystem::exists(socket_path));
  std::filesystem::remove(socket_path);
}

}  // namespace
}  // namespace tandor::restapi
