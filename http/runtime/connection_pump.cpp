/*
 * Compiles the connection pump for the session and stream pairings listed at the end, with two
 * helpers that depend on neither type.
 */
#include "http/runtime/connection_pump.h"

#include <openssl/err.h>

#include <boost/asio/ssl/error.hpp>
#include <utility>

#include "http/runtime/connection_pump_impl.h"

namespace tandor::http {

namespace asio = boost::asio;

namespace pump_detail {

std::string HandshakeReason(const boost::system::error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    // Null when OpenSSL has no text for the code; the generic message below then serves.
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) {
      return reason;
    }
  }
  return ec.message();
}

SessionHost HostOf(const InstanceState& instance) {
  // Deferral is settled by whether a pool is set now, but `draining` points at the live flag, so
  // the instance must outlive its use.
  return {.deferral = instance.pool != nullptr ? Deferral::kHandOver : Deferral::kRunAtOnce,
          .draining = &instance.shutting_down,
          .cancellation = instance.cancellation};
}

}  // namespace pump_detail

template class ConnectionPump<Http1Session, PlainStream>;
template class ConnectionPump<Http1Session, TlsStream>;
template class ConnectionPump<H2Session, TlsStream>;

}  // namespace tandor::http
