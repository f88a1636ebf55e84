/*
 * Holds the parts of the connection pump that are not templates and instantiates the pump for its
 * three pairs of session and stream. With a blocking pool in the settings, sessions hand deferred
 * work over; without one they run it at once.
 */
#include "http/runtime/connection_pump.h"

#include <openssl/err.h>

#include <boost/asio/ssl/error.hpp>
#include <utility>

#include "http/runtime/connection_pump_impl.h"

namespace tandor::http {

namespace asio = boost::asio;

namespace {

Deferral DeferralOf(const InstanceState& core) {
  return core.settings.pool != nullptr ? Deferral::kHandOver : Deferral::kRunAtOnce;
}

}  // namespace

namespace pump_detail {

// OpenSSL may know no reason for a code and return null; the general message then serves.
std::string HandshakeReason(const boost::system::error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) {
      return reason;
    }
  }
  return ec.message();
}

// The unused first parameter selects the overload by session type.
Http1Session NewSession(std::type_identity<Http1Session>, InstanceState& core, std::string remote) {
  return Http1Session(core.settings, std::move(remote), SessionClock::now(), &core.shutting_down,
                      DeferralOf(core));
}

H2Session NewSession(std::type_identity<H2Session>, InstanceState& core, std::string remote) {
  return H2Session(core.settings, std::move(remote), SessionClock::now(), DeferralOf(core));
}

}  // namespace pump_detail

template class ConnectionPump<Http1Session, PlainStream>;
template class ConnectionPump<Http1Session, TlsStream>;
template class ConnectionPump<H2Session, TlsStream>;

}  // namespace tandor::http
