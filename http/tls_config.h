#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace tandor::http {

// The TLS settings of the HTTPS side: TLS 1.2 and up (1.3 included), a fixed ECDHE suite order for
// TLS 1.2 that the server's preference enforces, P-256 as the only key-exchange group, ALPN "h2"
// before "http/1.1", no renegotiation, one certificate served for every server name and, once a CA
// is loaded, mandatory client certificates verified against that CA only.
//
// Built on one thread before serving starts (New, LoadKeyPair, LoadClientCA), then only read by the
// connections. Every step reports failure as an error text; an empty text is success.
class TlsConfig {
 public:
  // The configuration without certificate and without client authentication. Fails only when the
  // TLS library refuses a setting; then returns null and sets *error.
  static std::unique_ptr<TlsConfig> New(std::string* error);

  // Installs the one certificate: cert_file is PEM whose CERTIFICATE blocks in file order are the
  // chain (leaf first); key_file is PEM with one private key (PKCS #1 RSA, PKCS #8, or SEC 1 EC)
  // that must match the leaf. Errors read like "open <file>: no such file or directory" or
  // "tls: private key does not match public key". On error the configuration is unchanged.
  [[nodiscard]] std::string LoadKeyPair(const std::string& cert_file, const std::string& key_file);

  // Requires a client certificate on every connection, verified against the PEM certificates of
  // ca_file (blocks that do not parse are skipped). A file without any usable certificate gives
  // "cannot parse CA certificate"; read errors are passed on as "open <file>: ...".
  [[nodiscard]] std::string LoadClientCA(const std::string& ca_file);

  bool HasCertificate() const;

  // The context to build server streams from (boost::asio::ssl::stream<...>(socket, Context())).
  boost::asio::ssl::context& Context() { return context_; }
  SSL_CTX* NativeHandle() { return context_.native_handle(); }

 private:
  explicit TlsConfig(SSL_CTX* ctx) : context_(ctx) {}

  boost::asio::ssl::context context_;
};

// The protocol that ALPN selected on a finished handshake: "h2", "http/1.1", or "" when the client
// offered neither (then the connection speaks HTTP/1.1).
std::string_view NegotiatedProtocol(const SSL* ssl);

}  // namespace tandor::http
