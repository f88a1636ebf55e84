#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "http/runtime/blocking_pool.h"
#include "http/runtime/io_runtime.h"
#include "http/runtime/server_instance.h"
#include "http/tls/tls_files.h"
#include "log/log.h"
#include "restapi/instance_settings.h"
#include "restapi/operations/tandor_api.h"
#include "restapi/server.h"
#include "restapi/service_manager.h"

namespace tandor::restapi {

void Server::Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(log::Format(format, args));
  va_end(args);
}

void Server::Fatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(log::Format(format, args));
  va_end(args);
  // A fatal line ends the process where it stands: no shutdown runs, the listeners and a socket
  // file stay, running requests are cut. Only the log is written out first.
  log::Flush();
  std::_Exit(1);
}

void Server::Emit(std::string_view message) {
  if (api != nullptr && api->Logger) {
    api->Logger(message);
  } else {
    log::Line(message);
  }
}

void Server::Shutdown() {
  int32_t expected = 0;
  if (shuttingDown.compare_exchange_strong(expected, 1)) shutdown.Set();
}

void Server::handleInterrupt() {
  while (interrupt.Take() != 0) {
    if (interrupted) {
      Logf("Server already shutting down");
      continue;
    }
    interrupted = true;
    Logf("Shutting down... ");
    Shutdown();
  }
}

void Server::handleShutdown(const std::vector<std::shared_ptr<http::ServerInstance>>& servers) {
  shutdown.Wait();
  NotifyStopping();
  http::Deadline deadline = http::DeadlineAfter(GracefulTimeout);
  if (api != nullptr && api->PreServerShutdown) api->PreServerShutdown();

  // Every instance begins to drain at once; waiting for each in turn then takes no longer than
  // waiting for all at once, as they share the deadline. All their reports are in before the hook
  // is decided.
  for (const auto& server : servers) server->BeginShutdown();
  bool all_ok = true;
  for (const auto& server : servers) {
    if (http::Result<void> shut = server->Shutdown(deadline); !shut) {
      Logf("HTTP server Shutdown: %s", shut.error().text.c_str());
      all_ok = false;
    }
  }
  // Handlers whose clients went away run on without a connection; they are running requests too.
  if (all_ok && pool != nullptr) {
    if (http::Result<void> idle = pool->WaitIdle(deadline); !idle) {
      Logf("HTTP server Shutdown: %s", idle.error().text.c_str());
      all_ok = false;
    }
  }
  if (all_ok && api != nullptr && api->ServerShutdown) api->ServerShutdown();
}

void Server::handleReload(http::ServerInstance* https) {
  while (reload.Take() != 0) {
    // The service manager is told nothing more once it has heard that the server stops.
    if (shuttingDown.load() != 0) {
      Logf("SIGHUP: shutting down, nothing reloaded");
      continue;
    }
    NotifyReloading();
    if (https == nullptr) {
      Logf("SIGHUP: HTTPS is not enabled, nothing to reload");
    } else if (auto tls = http::NewTlsConfig(TLSFiles()); !tls) {
      Logf("SIGHUP: TLS configuration not reloaded, the current one stays: %s",
           tls.error().text.c_str());
    } else {
      https->ReplaceTls(std::move(*tls));
      Logf("SIGHUP: TLS configuration reloaded; new connections use it");
    }
    NotifyReady();
  }
}

http::TlsFiles Server::TLSFiles() const {
  http::TlsFiles files;
  if (!TLSCertificate.empty() && !TLSCertificateKey.empty()) {
    files.certificate = TLSCertificate;
    files.key = TLSCertificateKey;
  }
  files.ca = TLSCACertificate;
  return files;
}

http::Result<std::shared_ptr<const http::TlsConfig>> Server::SetUpTLS() {
  auto tls = http::NewTlsConfig(TLSFiles());
  if (tls || tls.error().code != http::ErrorCode::kNoCertificate) return tls;
  if (TLSCertificate.empty() && TLSCertificateKey.empty()) {
    Fatalf("the required flags `--tls-certificate` and `--tls-key` were not specified");
  }
  if (TLSCertificate.empty()) Fatalf("the required flag `--tls-certificate` was not specified");
  if (TLSCertificateKey.empty()) Fatalf("the required flag `--tls-key` was not specified");
  Fatalf("%s", tls.error().text.c_str());
}

http::Result<void> Server::Serve() {
  if (!hasListeners) {
    if (auto listened = Listen(); !listened) return listened;
  }
  if (!handler) {
    if (api == nullptr) {
      return http::Error{http::ErrorCode::kNotConfigured,
                         "can't create the default handler, as no api is set"};
    }
    handler = api->Serve(nullptr);
  }

  // The signals are handled on the listeners' loop. Their delivery ends on every way out of
  // Serve, the failures included.
  struct StopOnReturn {
    SignalQueue& queue;
    ~StopOnReturn() { signalStop(queue); }
  };
  boost::asio::io_context& loop = runtime->ListenersLoop();
  if (auto notified = signalNotify(interrupt, loop); !notified) return notified;
  StopOnReturn interrupt_stop{interrupt};
  interrupt.Read([this] { handleInterrupt(); });
  // SIGHUP is taken from here on; it is handled once the instances exist.
  if (auto notified = reloadNotify(reload, loop); !notified) return notified;
  StopOnReturn reload_stop{reload};

  struct Instance {
    std::shared_ptr<http::ServerInstance> server;
    http::ListenerPtr listener;
    std::string at;  // scheme://address
  };
  std::vector<Instance> instances;
  std::shared_ptr<http::ServerInstance> https;
  for (InstanceSettings& instance : ResolveInstances(*this)) {
    http::ListenerPtr& listener = this->*instance.listener;
    if (instance.listen_limit > 0) {
      listener = http::LimitListener(*runtime, listener, instance.listen_limit);
    }
    const bool tls = instance.scheme == "https";
    if (tls) {
      auto config = SetUpTLS();
      if (!config) return std::move(config).error();
      instance.config.tls = std::move(*config);
    }
    std::string at =
        instance.scheme + "://" + (instance.scheme == "unix" ? SocketPath : listener->Address());
    Logf("Serving tandor at %s", at.c_str());
    auto server = std::make_shared<http::ServerInstance>(*runtime, std::move(instance.config));
    if (tls) https = server;
    instances.push_back({std::move(server), listener, std::move(at)});
  }
  reload.Read([this, https] { handleReload(https.get()); });

  // Accepting begins once every instance is set up, so a failed TLS set-up returns with nothing
  // running that Serve started; the listeners stay open, as a failed start leaves them. Each
  // instance reports the end of its serving on the listeners' loop; Serve returns once all have.
  std::vector<std::shared_ptr<http::ServerInstance>> servers;
  auto stopped = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(instances.size()));
  for (const Instance& instance : instances) {
    servers.push_back(instance.server);
    instance.server->Serve(instance.listener, [this, stopped, at = instance.at](http::Error ended) {
      if (ended.code != http::ErrorCode::kServerClosed) Fatalf("%s", ended.text.c_str());
      Logf("Stopped serving tandor at %s", at.c_str());
      stopped->count_down();
    });
  }
  NotifyReady();
  handleShutdown(servers);
  stopped->wait();
  return {};
}

}  // namespace tandor::restapi
