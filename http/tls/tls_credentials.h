#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>
#include <vector>

#include "http/api/result.h"

namespace tandor::http {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct NamesFree {
  void operator()(STACK_OF(X509_NAME) * names) const {
    sk_X509_NAME_pop_free(names, X509_NAME_free);
  }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;
using NamesPtr = std::unique_ptr<STACK_OF(X509_NAME), NamesFree>;

// A certificate chain (leaf first) and the private key that matches the leaf.
struct KeyPair {
  std::vector<X509Ptr> chain;
  PkeyPtr key;
};

// The CERTIFICATE blocks of cert_pem in file order and the one private key of key_pem (PKCS #1
// RSA, PKCS #8 or SEC 1 EC, whatever its label says), checked to match. Failures are
// ErrorCode::kTls, for example "tls: private key does not match public key".
Result<KeyPair> ParseKeyPair(std::string_view cert_pem, std::string_view key_pem);

// The certificates to verify clients against and their subject names, to announce them.
struct ClientCaPool {
  StorePtr store;
  NamesPtr names;
};

// Every CERTIFICATE block of pem that parses (others are skipped); none at all fails with
// "cannot parse CA certificate".
Result<ClientCaPool> ParseClientCaPool(std::string_view pem);

// The text of OpenSSL's oldest queued error, clearing the queue.
std::string SslErrorText();

}  // namespace tandor::http
