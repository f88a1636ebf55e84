#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "http/api/result.h"

namespace tandor::http {

// Built on one thread before serving starts (New, LoadKeyPair, LoadClientCA), then only read by
// the connections. A failed step leaves the configuration unchanged.
class TlsConfig {
 public:
  // The policy of NewTlsConfig (tls_files.h), without certificate and without client
  // authentication. Fails only when OpenSSL refuses a setting.
  static Result<std::unique_ptr<TlsConfig>> New();

  Result<void> LoadKeyPair(const std::string& cert_file, const std::string& key_file);
  Result<void> LoadClientCA(const std::string& ca_file);

  bool HasCertificate() const;

  // The context each connection's TlsStream makes its SSL object from.
  boost::asio::ssl::context& Context() const { return context_; }
  SSL_CTX* NativeHandle() const { return context_.native_handle(); }

 private:
  explicit TlsConfig(SSL_CTX* ctx) : context_(ctx) {}

  // Streams take the context by non-const reference, though after set-up they only read it
  // (OpenSSL allows that from many threads).
  mutable boost::asio::ssl::context context_;
};

// The protocol that ALPN selected on a finished handshake: "h2", "http/1.1", or "" when the client
// offered neither (then the connection speaks HTTP/1.1).
std::string_view NegotiatedProtocol(const SSL* ssl);

// The subject of the certificate the client presented on a finished handshake, as RFC 2253 text;
// empty when it presented none (only mutual TLS asks for one).
std::string ClientSubject(const SSL* ssl);

}  // namespace tandor::http
