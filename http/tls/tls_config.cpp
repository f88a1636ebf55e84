/*
 * Builds one OpenSSL server context in steps and reads results back from finished handshakes. New
 * sets the protocol policy; LoadKeyPair and LoadClientCA then read and parse their files before
 * they touch the context. The two free functions at the end work on a single connection's SSL
 * object instead. Failures travel back as Result errors, with OpenSSL's own text taken from its
 * error queue.
 */
#include "http/tls/tls_config.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "http/tls/read_file.h"
#include "http/tls/tls_credentials.h"

namespace tandor::http {
namespace {

// Governs TLS 1.2 only; OpenSSL sets TLS 1.3 suites through a separate call, so those keep the
// library's defaults here.
constexpr char kCipherList[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Needed once clients are verified, or resumed sessions fail with "session id context
// uninitialized".
constexpr unsigned char kSessionIdContext[] = "tandor";

Error LibraryError() { return {ErrorCode::kTls, "tls: " + SslErrorText()}; }

// Picks by the server's order; a client that offers neither protocol goes on without ALPN.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  // The offer is a run of length-prefixed names: for 02 "h2" 08 "http/1.1" (inlen 12), i goes 0,
  // 3, 12. The outer loop runs over our names, so h2 wins even if the client lists it last.
  for (std::string_view wanted : {std::string_view("h2"), std::string_view("http/1.1")}) {
    for (unsigned int i = 0; i < inlen;) {
      unsigned int len = in[i];
      if (i + 1 + len > inlen) break;
      if (std::string_view(reinterpret_cast<const char*>(in + i + 1), len) == wanted) {
        *out = in + i + 1;
        *outlen = static_cast<unsigned char>(len);
        return SSL_TLSEXT_ERR_OK;
      }
      i += 1 + len;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

Result<std::unique_ptr<TlsConfig>> TlsConfig::New() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return LibraryError();
  // The context owns ctx from here on, also on the failure paths below.
  std::unique_ptr<TlsConfig> config(new TlsConfig(ctx));
  SSL_CTX_set_options(
      ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  // A maximum of 0 means the highest version the library supports. The session id context length
  // leaves out the literal's closing NUL.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, 0) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kCipherList) != 1 ||
      SSL_CTX_set1_groups_list(ctx, "P-256") != 1 ||
      SSL_CTX_set_session_id_context(ctx, kSessionIdContext, sizeof kSessionIdContext - 1) != 1) {
    return LibraryError();
  }
  SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  return config;
}

Result<void> TlsConfig::LoadKeyPair(const std::string& cert_file, const std::string& key_file) {
  Result<std::string> cert_pem = ReadFile(cert_file);
  if (!cert_pem) return std::move(cert_pem).error();
  Result<std::string> key_pem = ReadFile(key_file);
  if (!key_pem) return std::move(key_pem).error();
  Result<KeyPair> pair = ParseKeyPair(*cert_pem, *key_pem);
  if (!pair) return std::move(pair).error();

  SSL_CTX* ctx = NativeHandle();
  // OpenSSL takes its own references, so `pair` can free its objects on return. The extra chain
  // belongs to the current certificate, so it is cleared after the leaf is set; a repeated load
  // would otherwise append to the old chain.
  if (SSL_CTX_use_certificate(ctx, pair->chain[0].get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, pair->key.get()) != 1 || SSL_CTX_clear_chain_certs(ctx) != 1) {
    return LibraryError();
  }
  for (size_t i = 1; i < pair->chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(ctx, pair->chain[i].get()) != 1) return LibraryError();
  }
  return {};
}

Result<void> TlsConfig::LoadClientCA(const std::string& ca_file) {
  Result<std::string> pem = ReadFile(ca_file);
  if (!pem) return std::move(pem).error();
  Result<ClientCaPool> pool = ParseClientCaPool(*pem);
  if (!pool) return std::move(pool).error();
  SSL_CTX* ctx = NativeHandle();
  SSL_CTX_set_cert_store(ctx, pool->store.release());  // takes ownership
  SSL_CTX_set_client_CA_list(ctx, pool->names.release());
  // Without SSL_VERIFY_FAIL_IF_NO_PEER_CERT, a client that sends no certificate would still
  // complete the handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return {};
}

bool TlsConfig::HasCertificate() const {
  return SSL_CTX_get0_certificate(NativeHandle()) != nullptr;
}

std::string_view NegotiatedProtocol(const SSL* ssl) {
  const unsigned char* data = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(ssl, &data, &len);
  // The name is not NUL-terminated and lies in memory owned by `ssl`, so the view must not outlive
  // it.
  return data == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(data), len);
}

std::string ClientSubject(const SSL* ssl) {
  X509* certificate = SSL_get0_peer_certificate(ssl);
  if (certificate == nullptr) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  std::string subject;
  if (X509_NAME_print_ex(bio, X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) >= 0) {
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the text is copied out before BIO_free.
    long size = BIO_get_mem_data(bio, &data);
    if (size > 0) subject.assign(data, static_cast<size_t>(size));
  }
  BIO_free(bio);
  return subject;
}

}  // namespace tandor::http
