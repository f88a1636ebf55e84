/*
 * Turns PEM text into OpenSSL objects held by owning pointers: a server certificate chain with its
 * key, and a store with a name list for verifying clients. Both paths split the text with ParsePem
 * and decode certificates with the same helper, but a malformed certificate fails the server chain
 * while the client pool skips it. The parsing helpers clear OpenSSL's per-thread error queue, so a
 * rejected candidate cannot be mistaken for the cause of a later failure on that thread.
 */
#include "http/tls/tls_credentials.h"

#include <openssl/err.h>

#include <string>

#include "http/tls/pem.h"

namespace tandor::http {
namespace {

Error TlsError(std::string text) { return {ErrorCode::kTls, std::move(text)}; }

X509Ptr ParseCertificate(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 moves p past what it consumed; if p is not at the end, extra bytes follow the
  // certificate and the block is rejected.
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) cert.reset();
  ERR_clear_error();
  return cert;
}

// Tries PKCS #1 RSA, then PKCS #8, then SEC 1 EC, whatever the block's label says.
PkeyPtr ParsePrivateKey(const std::string& der) {
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  const long size = static_cast<long>(der.size());
  const unsigned char* p = data;
  PkeyPtr key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, size));
  if (!key) {
    // Each format is tried from the first byte, so p is set back before every new attempt.
    p = data;
    if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, size)) {
      // The new key does not depend on info, which is freed either way. If the conversion fails,
      // key stays null and the EC attempt follows.
      key.reset(EVP_PKCS82PKEY(info));
      PKCS8_PRIV_KEY_INFO_free(info);
    }
  }
  if (!key) {
    p = data;
    key.reset(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, size));
  }
  ERR_clear_error();
  return key;
}

// Lists labels for an error message: "CERTIFICATE" and "EC PRIVATE KEY" become "[CERTIFICATE EC
// PRIVATE KEY]".
std::string JoinTypes(const std::vector<std::string>& types) {
  std::string out = "[";
  for (size_t i = 0; i < types.size(); ++i) out += (i ? " " : "") + types[i];
  return out + "]";
}

bool IsKeyType(const std::string& type) {
  // " PRIVATE KEY" with its leading space has 12 characters, so the size test demands at least one
  // character before it, as in "EC PRIVATE KEY" with 14.
  return type == "PRIVATE KEY" || (type.size() > 12 && type.ends_with(" PRIVATE KEY"));
}

// Collects the certificates in file order and remembers the labels of other blocks, which serve
// just to choose the error message. A successful result holds at least one certificate, which
// ParseKeyPair relies on when it takes the front.
Result<std::vector<X509Ptr>> CertificateChain(std::string_view pem) {
  std::vector<X509Ptr> chain;
  std::vector<std::string> skipped;
  for (const PemBlock& block : ParsePem(pem)) {
    if (block.type != "CERTIFICATE") {
      skipped.push_back(block.type);
      continue;
    }
    X509Ptr cert = ParseCertificate(block.der);
    if (!cert) return TlsError("tls: failed to parse certificate: malformed certificate");
    chain.push_back(std::move(cert));
  }
  if (!chain.empty()) return chain;
  if (skipped.empty()) return TlsError("tls: failed to find any PEM data in certificate input");
  // A lone private key block suggests that the two file names were swapped; PrivateKey has the
  // mirror case.
  if (skipped.size() == 1 && IsKeyType(skipped[0])) {
    return TlsError(
        "tls: failed to find certificate PEM data in certificate input, but did find a private "
        "key; PEM inputs may have been switched");
  }
  return TlsError(
      "tls: failed to find \"CERTIFICATE\" PEM block in certificate input after skipping PEM "
      "blocks of the following types: " +
      JoinTypes(skipped));
}

// The first block with a key label decides: if it parses it is returned and later blocks are not
// looked at, and if it does not the whole call fails.
Result<PkeyPtr> PrivateKey(std::string_view pem) {
  std::vector<std::string> skipped;
  for (const PemBlock& block : ParsePem(pem)) {
    if (!IsKeyType(block.type)) {
      skipped.push_back(block.type);
      continue;
    }
    PkeyPtr key = ParsePrivateKey(block.der);
    if (!key) return TlsError("tls: failed to parse private key");
    return key;
  }
  if (skipped.empty()) return TlsError("tls: failed to find any PEM data in key input");
  if (skipped.size() == 1 && skipped[0] == "CERTIFICATE") {
    return TlsError("tls: found a certificate rather than a key in the PEM for the private key");
  }
  return TlsError(
      "tls: failed to find PEM block with type ending in \"PRIVATE KEY\" in key input after "
      "skipping PEM blocks of the following types: " +
      JoinTypes(skipped));
}

}  // namespace

Result<KeyPair> ParseKeyPair(std::string_view cert_pem, std::string_view key_pem) {
  Result<std::vector<X509Ptr>> chain = CertificateChain(cert_pem);
  if (!chain) return std::move(chain).error();
  Result<PkeyPtr> key = PrivateKey(key_pem);
  if (!key) return std::move(key).error();

  // EVP_PKEY_eq gives 1 for equal keys, 0 for different ones, -1 for different types and -2 for an
  // unsupported comparison, so the second test below covers both 0 and -2.
  int match = EVP_PKEY_eq(X509_get0_pubkey(chain->front().get()), key->get());
  ERR_clear_error();
  if (match == -1) return TlsError("tls: private key type does not match public key type");
  if (match != 1) return TlsError("tls: private key does not match public key");
  return KeyPair{std::move(*chain), std::move(*key)};
}

Result<ClientCaPool> ParseClientCaPool(std::string_view pem) {
  ClientCaPool pool{StorePtr(X509_STORE_new()), NamesPtr(sk_X509_NAME_new_null())};
  if (!pool.store || !pool.names) return TlsError("tls: " + SslErrorText());
  int added = 0;
  for (const PemBlock& block : ParsePem(pem)) {
    if (block.type != "CERTIFICATE") continue;
    X509Ptr cert = ParseCertificate(block.der);
    // The store takes its own reference, so cert can be released at the end of each round.
    if (!cert || X509_STORE_add_cert(pool.store.get(), cert.get()) != 1) {
      ERR_clear_error();
      continue;
    }
    ++added;
    // The subject name belongs to cert, while NamesFree frees the names in the list, so the list
    // needs its own copy.
    if (X509_NAME* name = X509_NAME_dup(X509_get_subject_name(cert.get()))) {
      sk_X509_NAME_push(pool.names.get(), name);
    }
  }
  // An empty store could verify no client, so a file without a usable certificate is an error
  // here.
  if (added == 0) return TlsError("cannot parse CA certificate");
  return pool;
}

std::string SslErrorText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  // Reason texts are static strings, so clearing the queue does not invalidate them. A code
  // without a registered text is reported by its number.
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error code " + std::to_string(code);
}

}  // namespace tandor::http
