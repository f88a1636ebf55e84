/*
 * Starts an accepted connection as HTTP/1 over a plain or a TLS stream, as the server's settings
 * decide.
 */
#include "http/connection_start.h"

#include "http/connection_pump.h"
#include "http/tls_context.h"

namespace tandor::http {

void StartConnection(const std::shared_ptr<ServerCore>& core, AcceptedConnection accepted) {
  const auto& tls = core->settings.tls;
  if (!tls) {
    // The only shared_ptr here dies with this statement, so the connection outlives it only
    // through references taken during Start.
    std::make_shared<Http1Connection<PlainStream>>(core, std::move(accepted.socket),
                                                   std::move(accepted.remote_address),
                                                   std::move(accepted.slot))
        ->Start();
    return;
  }
  auto& context = tls->Context();
  std::make_shared<Http1Connection<TlsStream>>(core, TlsStream(std::move(accepted.socket), context),
                                               std::move(accepted.remote_address),
                                               std::move(accepted.slot))
      ->Start();
}

}  // namespace tandor::http
