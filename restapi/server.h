#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flags/option.h"
#include "flags/parser.h"
#include "http/api/handler.h"
#include "http/api/result.h"
#include "http/runtime/listener.h"
#include "http/tls/tls_files.h"
#include "restapi/signals.h"

namespace tandor::http {
class BlockingPool;
class IoRuntime;
class RequestMemory;
class ServerInstance;
}  // namespace tandor::http

namespace tandor::operations {
class TandorAPI;
}

namespace tandor::restapi {

// The schemes opened when no --scheme is given; the API document declares none of its own.
extern const std::vector<std::string> defaultSchemes;

// The network server. The option fields come first, filled by ParseCommandLine.
struct Server {
  std::vector<std::string> EnabledListeners;
  std::chrono::nanoseconds CleanupTimeout{};
  std::chrono::nanoseconds GracefulTimeout{};
  int64_t MaxHeaderSize = 0;
  std::string SocketPath;
  http::ListenerPtr domainSocketL;

  std::string Host;
  int64_t Port = 0;
  int64_t ListenLimit = 0;
  std::chrono::nanoseconds KeepAlive{};
  std::chrono::nanoseconds ReadTimeout{};
  std::chrono::nanoseconds WriteTimeout{};
  // Connection-limited once serving starts, when ListenLimit is above 0.
  http::ListenerPtr httpServerL;

  std::string TLSHost;
  int64_t TLSPort = 0;
  std::string TLSCertificate;
  std::string TLSCertificateKey;
  std::string TLSCACertificate;
  int64_t TLSListenLimit = 0;
  std::chrono::nanoseconds TLSKeepAlive{};
  std::chrono::nanoseconds TLSReadTimeout{};
  std::chrono::nanoseconds TLSWriteTimeout{};
  // The TCP side of the TLS listener; connection-limited like httpServerL.
  http::ListenerPtr httpsServerL;

  operations::TandorAPI* api = nullptr;  // not owned; may be absent
  http::IoRuntime* runtime = nullptr;    // not owned; the loops that listen and serve
  // Not owned; runs the handlers that may wait. Absent: they run on the loops.
  http::BlockingPool* pool = nullptr;
  // Not owned; the one account of request memory for every instance. Absent: no ceiling.
  http::RequestMemory* request_memory = nullptr;
  http::HandlerPtr handler;
  bool hasListeners = false;
  Event shutdown;
  // Changed only by compare-and-swap from 0 to 1; the winner sets `shutdown`.
  std::atomic<int32_t> shuttingDown{0};
  bool interrupted = false;  // only handleInterrupt reads and writes it, on the listeners' loop
  SignalQueue interrupt;
  SignalQueue reload;  // SIGHUP: the TLS configuration is built again from its files

  // Adds no options in this version.
  void ConfigureFlags() {}
  http::HandlerPtr GetHandler() const { return handler; }
  void SetHandler(http::HandlerPtr h) { handler = std::move(h); }
  // With a registry: handler becomes the configuration hook's root handler.
  void ConfigureAPI();
  // Absent: clears api and handler; otherwise stores the registry and configures it.
  void SetAPI(operations::TandorAPI* registry);

  // Listeners.
  bool hasScheme(std::string_view scheme) const;
  http::Result<void> Listen();
  http::Result<http::ListenerPtr> UnixListener();
  http::Result<http::ListenerPtr> HTTPListener();
  http::Result<http::ListenerPtr> TLSListener();

  // Serving and shutdown. Serve runs the shutdown on the calling thread once it begins, and
  // returns once everything it started has ended.
  http::Result<void> Serve();
  // Begins the shutdown; once begun, calling it again has no effect.
  void Shutdown();
  [[gnu::format(printf, 2, 3)]] void Logf(const char* format, ...);
  [[noreturn, gnu::format(printf, 2, 3)]] void Fatalf(const char* format, ...);

  // The readers of `interrupt` and of `reload`, on the listeners' loop: each handles the signal
  // waiting in its queue. https is absent without HTTPS.
  void handleInterrupt();
  void handleReload(http::ServerInstance* https);
  // The shutdown, on Serve's thread: waits for `shutdown`, then drains every instance.
  void handleShutdown(const std::vector<std::shared_ptr<http::ServerInstance>>& servers);

 private:
  http::Result<http::ListenerPtr> Opened(const http::ListenerPtr& listener);
  // The TLS configuration of the HTTPS instance; ends the process when it has no certificate.
  http::Result<std::shared_ptr<const http::TlsConfig>> SetUpTLS();
  // The certificate, key and CA files of the TLS configuration.
  http::TlsFiles TLSFiles() const;
  // Through the registry's Logger when one is set, else as a standard log line.
  void Emit(std::string_view message);
};

// A server with every option field zero or empty; the parser applies the defaults. Listening
// needs the runtime; parsing options does not.
std::unique_ptr<Server> NewServer(operations::TandorAPI* api, http::IoRuntime* runtime = nullptr,
                                  http::BlockingPool* pool = nullptr,
                                  http::RequestMemory* request_memory = nullptr);

// The command-line options, bound to the fields of server.
std::vector<flags::Option> ServerOptions(Server& server);

// Parses argv[1..] and the environment into the server's options. On a help request the result's
// message is the help text for the terminal on standard input.
flags::ParseResult ParseCommandLine(Server& server, int argc, const char* const* argv,
                                    const flags::EnvLookup& env);

// The help output for the given program path at the given width.
std::string HelpText(std::string_view program_path, int width);

}  // namespace tandor::restapi
