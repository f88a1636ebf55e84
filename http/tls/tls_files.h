#pragma once

#include <memory>
#include <string>

#include "http/api/result.h"

namespace tandor::http {

// The PEM files of the HTTPS side.
struct TlsFiles {
  // The certificate chain (CERTIFICATE blocks in file order, leaf first) and its one private key
  // (PKCS #1 RSA, PKCS #8, or SEC 1 EC). Loaded when either is set.
  std::string certificate;
  std::string key;
  // When set, every client must present a certificate that verifies against the certificates of
  // this file (blocks that do not parse are skipped).
  std::string ca;
};

// The TLS settings connections are built from; its header (tls_config.h) includes OpenSSL and
// Asio, so the layers above see only this declaration.
class TlsConfig;

// The TLS settings of the HTTPS side: TLS 1.2 and up (1.3 included), a fixed ECDHE suite order for
// TLS 1.2 that the server's preference enforces, P-256 as the only key-exchange group, ALPN "h2"
// before "http/1.1", no renegotiation, one certificate served for every server name and, with a
// CA file, mandatory client certificates verified against that CA only.
//
// The key pair is loaded first, then the CA file, so a bad CA file is reported even without a
// certificate. Errors: file errors as "open <file>: no such file or directory"; ErrorCode::kTls
// for content, such as "tls: private key does not match public key" or "cannot parse CA
// certificate"; ErrorCode::kNoCertificate ("no certificate was configured for TLS") when no key
// pair was given.
Result<std::shared_ptr<const TlsConfig>> NewTlsConfig(const TlsFiles& files);

}  // namespace tandor::http
