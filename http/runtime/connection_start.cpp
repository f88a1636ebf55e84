#include "http/runtime/connection_start.h"

#include <boost/asio/post.hpp>
#include <exception>

#include "http/api/system_error.h"
#include "http/runtime/connection_pump.h"
#include "http/tls/tls_config.h"

namespace tandor::http {

namespace {

void Serve(const std::shared_ptr<InstanceState>& instance, AcceptedConnection accepted) {
  // The SSL object takes a reference to OpenSSL's context, so a configuration replaced
  // meanwhile lives on for as long as this connection.
  std::shared_ptr<const TlsConfig> tls = instance->tls.load();
  if (!tls) {
    std::make_shared<Http1Connection<PlainStream>>(
        instance, PlainStream(std::move(accepted.socket)), std::move(accepted.remote_address),
        std::move(accepted.slot))
        ->Start();
    return;
  }
  auto& context = tls->Context();
  std::make_shared<Http1Connection<TlsStream>>(
      instance, TlsStream(std::move(accepted.socket), context), std::move(accepted.remote_address),
      std::move(accepted.slot))
      ->Start();
}

}  // namespace

Result<void> StartConnection(const std::shared_ptr<InstanceState>& instance,
                             AcceptedConnection accepted) {
  // Built on its own loop, so the connection's blocks come from that thread's heap: the
  // listeners' thread keeps its heap for Asio's socket records (Loops::Listeners).
  auto executor = accepted.socket.get_executor();
  try {
    boost::asio::post(executor, [instance, accepted = std::move(accepted)]() mutable {
      Serve(instance, std::move(accepted));
    });
  } catch (const std::exception& e) {
    return HandOffError(e, "start connection");
  }
  return {};
}

}  // namespace tandor::http
