/*
 * Turns a set of file names into a finished, read-only TLS configuration, stopping at the first
 * step that fails.
 */
#include "http/tls/tls_files.h"

#include <utility>

#include "http/tls/tls_config.h"

namespace tandor::http {

Result<std::shared_ptr<const TlsConfig>> NewTlsConfig(const TlsFiles& files) {
  Result<std::unique_ptr<TlsConfig>> config = TlsConfig::New();
  if (!config) return std::move(config).error();
  // One name alone is enough to try the load, so a half-configured pair fails or succeeds in
  // LoadKeyPair and is not taken for an absent one.
  if (!files.certificate.empty() || !files.key.empty()) {
    if (auto loaded = (*config)->LoadKeyPair(files.certificate, files.key); !loaded)
      return loaded.error();
  }
  if (!files.ca.empty()) {
    if (auto loaded = (*config)->LoadClientCA(files.ca); !loaded) return loaded.error();
  }
  if (!(*config)->HasCertificate()) {
    return Error{ErrorCode::kNoCertificate, "no certificate was configured for TLS"};
  }
  return std::shared_ptr<const TlsConfig>(std::move(*config));
}

}  // namespace tandor::http
