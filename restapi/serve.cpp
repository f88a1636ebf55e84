#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <thread>

#include "http/server.h"
#include "http/tls_config.h"
#include "log/log.h"
#include "restapi/operations/tandor_api.h"
#include "restapi/server.h"

namespace tandor::restapi {

namespace {

// Shutdown results travel to the shutdown task over this queue; late senders never block.
class ReportQueue {
 public:
  void Push(bool ok) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(ok);
    }
    cv_.notify_one();
  }
  bool Pop() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !reports_.empty(); });
    bool ok = reports_.front();
    reports_.erase(reports_.begin());
    return ok;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<bool> reports_;
};

}  // namespace

void Server::Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = log::Format(format, args);
  va_end(args);
  Emit(message);
}

void Server::Fatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = log::Format(format, args);
  va_end(args);
  Emit(message);
  // Ends at once: no shutdown, no destructors racing the connections still running.
  std::_Exit(1);
}

void Server::Emit(std::string_view message) {
  if (api != nullptr && api->Logger) {
    api->Logger(message);
  } else {
    log::Line(message);
  }
}

std::string Server::Shutdown() {
  int32_t expected = 0;
  if (shuttingDown.compare_exchange_strong(expected, 1)) shutdown.Set();
  return {};
}

void Server::handleInterrupt() {
  for (;;) {
    interrupt.Take();
    if (interrupted) {
      Logf("Server already shutting down");
      continue;
    }
    interrupted = true;
    Logf("Shutting down... ");
    Shutdown();
  }
}

void Server::handleShutdown(const std::shared_ptr<TaskCounter>& tasks,
                            const std::vector<std::shared_ptr<http::Server>>& servers) {
  shutdown.Wait();
  http::Deadline deadline = http::DeadlineAfter(GracefulTimeout);
  if (api != nullptr && api->PreServerShutdown) api->PreServerShutdown();

  auto reports = std::make_shared<ReportQueue>();
  for (const auto& server : servers) {
    std::thread([this, server, deadline, reports] {
      http::Status status = server->Shutdown(deadline);
      if (!status.ok()) Logf("HTTP server Shutdown: %s", status.error.c_str());
      reports->Push(status.ok());
    }).detach();
  }
  bool all_ok = true;
  for (size_t i = 0; i < servers.size() && all_ok; ++i) all_ok = reports->Pop();
  if (all_ok && api != nullptr && api->ServerShutdown) api->ServerShutdown();
  tasks->Done();
}

std::string Server::SetUpTLS(std::shared_ptr<http::TlsConfig>& out) {
  std::string error;
  out = http::TlsConfig::New(&error);
  if (!out) return error;
  if (!TLSCertificate.empty() && !TLSCertificateKey.empty()) {
    if (error = out->LoadKeyPair(TLSCertificate, TLSCertificateKey); !error.empty()) return error;
  }
  // Read before the certificate checks, so a bad CA file is reported even without a certificate.
  if (!TLSCACertificate.empty()) {
    if (error = out->LoadClientCA(TLSCACertificate); !error.empty()) return error;
  }
  if (out->HasCertificate()) return {};
  if (TLSCertificate.empty() && TLSCertificateKey.empty()) {
    Fatalf("the required flags `--tls-certificate` and `--tls-key` were not specified");
  }
  if (TLSCertificate.empty()) Fatalf("the required flag `--tls-certificate` was not specified");
  if (TLSCertificateKey.empty()) Fatalf("the required flag `--tls-key` was not specified");
  Fatalf("no certificate was configured for TLS");
}

std::string Server::Serve() {
  if (!hasListeners) {
    if (std::string error = Listen(); !error.empty()) return error;
  }
  if (!handler) {
    if (api == nullptr) return "can't create the default handler, as no api is set";
    handler = api->Serve(nullptr);
  }

  // Shared with the tasks: the last of them may still be leaving Done() when Serve returns.
  auto tasks = std::make_shared<TaskCounter>();
  signalNotify(interrupt);
  std::thread([this] { handleInterrupt(); }).detach();

  std::vector<std::shared_ptr<http::Server>> servers;
  auto start = [&](http::ServerSettings settings, http::ListenerPtr listener, std::string scheme,
                   std::string address) {
    auto server = std::make_shared<http::Server>(std::move(settings));
    servers.push_back(server);
    tasks->Add();
    Logf("Serving tandor at %s://%s", scheme.c_str(), address.c_str());
    std::thread([this, tasks, server, listener, scheme, address] {
      http::Status status = server->Serve(listener);
      if (!status.ServerClosed()) Fatalf("%s", status.error.c_str());
      Logf("Stopped serving tandor at %s://%s", scheme.c_str(), address.c_str());
      tasks->Done();
    }).detach();
  };
  auto settings = [&](std::chrono::nanoseconds read, std::chrono::nanoseconds write,
                      bool keep_alive) {
    http::ServerSettings s;
    s.handler = handler;
    s.max_header_bytes = MaxHeaderSize;
    s.read_timeout = read;
    s.write_timeout = write;
    s.idle_timeout = std::max(CleanupTimeout, std::chrono::nanoseconds::zero());
    s.keep_alive = keep_alive;
    return s;
  };

  if (hasScheme("unix")) {
    start(settings({}, {}, true), domainSocketL, "unix", SocketPath);
  }
  if (hasScheme("http")) {
    if (ListenLimit > 0) httpServerL = http::LimitListener(httpServerL, ListenLimit);
    start(settings(ReadTimeout, WriteTimeout, KeepAlive > std::chrono::nanoseconds::zero()),
          httpServerL, "http", httpServerL->Address());
  }
  if (hasScheme("https")) {
    http::ServerSettings s =
        settings(TLSReadTimeout, TLSWriteTimeout, TLSKeepAlive > std::chrono::nanoseconds::zero());
    if (TLSListenLimit > 0) {
      httpsServerL = http::LimitListener(httpsServerL, TLSListenLimit);
    }
    std::shared_ptr<http::TlsConfig> tls;
    if (std::string error = SetUpTLS(tls); !error.empty()) return error;
    s.tls = std::move(tls);
    start(std::move(s), httpsServerL, "https", httpsServerL->Address());
  }

  tasks->Add();
  std::thread([this, tasks, servers] { handleShutdown(tasks, servers); }).detach();
  tasks->Wait();
  return {};
}

}  // namespace tandor::restapi
