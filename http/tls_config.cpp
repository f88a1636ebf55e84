/*
 * Builds the server-side OpenSSL context for HTTPS: New fixes the protocol, cipher, group and ALPN
 * choices, LoadKeyPair installs the certificate chain with its key, and LoadClientCA turns on
 * client verification. Both loaders read a whole file into memory, split it into PEM blocks,
 * decode those to DER and hand the bytes to OpenSSL. Failure travels up as text, with an empty
 * string for success, and OpenSSL's per-thread error queue is drained along the way so that an old
 * error is not reported for a later call. NegotiatedProtocol reads, per connection, what
 * SelectAlpn chose.
 */
#include "http/tls_config.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace tandor::http {
namespace {

constexpr char kCipherList[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Needed once clients are verified, or resumed sessions fail with "session id context
// uninitialized".
constexpr unsigned char kSessionIdContext[] = "tandor";

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

// Lowers ASCII letters only, so that the system's text reads as the tail of a longer message: "No
// such file or directory" becomes "no such file or directory".
std::string LowerErrno(int err) {
  std::string text = std::strerror(err);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Reads a whole file; on failure returns the error text ("open <file>: ..." or "read <file>: ...").
std::string ReadFile(const std::string& name, std::string* content) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "open " + name + ": " + LowerErrno(errno);
  // Cleared only after the open succeeded, so a file that cannot be opened leaves the caller's
  // string as it was; a failed read can leave part of the file in it.
  content->clear();
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return "read " + name + ": " + LowerErrno(err);
    }
    if (n == 0) break;
    content->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return "";
}

// The text of the TLS library's oldest queued error, clearing the queue.
std::string SslErrorText() {
  unsigned long code = ERR_get_error();
  // One failed call can queue several errors; dropping the rest keeps them out of the next
  // message.
  ERR_clear_error();
  if (code == 0) return "unknown error";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error code " + std::to_string(code);
}

struct PemBlock {
  std::string type;
  std::string der;
};

// Collects six bits per character in acc and emits a byte whenever eight are pending. "TWE=" has
// the values 19, 22 and 4: after two characters 12 bits are pending and the top eight give 77
// ('M'), after the third 10 are pending and give 97 ('a'), and two bits are left over. Old bits
// shifted out of the top of acc do no harm, because fewer than eight are ever still needed.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  int padding = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '=') {
      ++padding;
      continue;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      continue;
    } else {
      return std::nullopt;
    }
    if (padding > 0) return std::nullopt;  // data after padding
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Six bits left over mean a last group of one character, which cannot hold a byte. Two or four
  // left over are normal and are dropped, and absent padding is accepted.
  if (padding > 2 || bits >= 6) return std::nullopt;
  return out;
}

// Every well-formed PEM block of text in order; text outside blocks and blocks whose
// base64 is broken are skipped, as a PEM reader must tolerate comments between blocks.
std::vector<PemBlock> ParsePem(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  std::vector<PemBlock> blocks;
  size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    size_t type_start = pos + kBegin.size();
    size_t type_end = text.find(kDashes, type_start);
    size_t line_end = text.find('\n', type_start);
    // The closing dashes must be on the same line as BEGIN; otherwise the dashes of some later
    // line would end the label. The search then goes on just behind this BEGIN.
    if (type_end == std::string_view::npos ||
        (line_end != std::string_view::npos && type_end > line_end)) {
      pos = type_start;
      continue;
    }
    std::string type(text.substr(type_start, type_end - type_start));
    std::string end_marker = "-----END " + type + "-----";
    size_t body_start = type_end + kDashes.size();
    size_t body_end = text.find(end_marker, body_start);
    if (body_end == std::string_view::npos) break;
    std::string_view body = text.substr(body_start, body_end - body_start);
    // Skip RFC 1421 headers ("Name: value" lines before an empty line).
    if (body.find(':') != std::string_view::npos) {
      size_t blank = body.find("\n\n");
      if (blank == std::string_view::npos) blank = body.find("\r\n\r\n");
      // The leading line breaks that stay in the body are skipped by the decoder. A body with a
      // colon but no empty line becomes empty, so its block is dropped.
      body = blank == std::string_view::npos ? std::string_view() : body.substr(blank);
    }
    if (auto der = DecodeBase64(body); der && !der->empty()) {
      blocks.push_back({std::move(type), std::move(*der)});
      pos = body_end + end_marker.size();
    } else {
      // Resumes inside the failed block, not behind it. If a certificate lost its END line and a
      // complete one follows, the first body runs into the second BEGIN, whose dashes break the
      // decoding; the rescan then still finds the second certificate.
      pos = type_start;
    }
  }
  return blocks;
}

X509Ptr ParseCertificate(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 moves p past what it consumed, so this rejects DER with extra bytes behind the
  // certificate.
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) cert.reset();
  // Callers learn of failure from the null pointer alone, so the queued details are dropped.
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
    p = data;
    if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, size)) {
      key.reset(EVP_PKCS82PKEY(info));
      PKCS8_PRIV_KEY_INFO_free(info);
    }
  }
  if (!key) {
    // Each attempt starts again from the first byte, since a PKCS #8 structure that decoded but
    // gave no usable key has already moved p.
    p = data;
    key.reset(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, size));
  }
  ERR_clear_error();
  return key;
}

std::string JoinTypes(const std::vector<std::string>& types) {
  std::string out = "[";
  for (size_t i = 0; i < types.size(); ++i) out += (i ? " " : "") + types[i];
  return out + "]";
}

// The suffix with its leading space is 12 characters long, so the size test demands something
// before it: "RSA PRIVATE KEY" passes, a bare " PRIVATE KEY" does not.
bool IsKeyType(const std::string& type) {
  return type == "PRIVATE KEY" || (type.size() > 12 && type.ends_with(" PRIVATE KEY"));
}

// Appends the certificates in file order and returns an empty text only if chain holds at least
// one, which LoadKeyPair relies on when it takes chain[0]. One malformed certificate fails the
// whole input, whereas blocks of other types matter only for the error text when no certificate
// turns up.
std::string CertificateChain(const std::string& pem, std::vector<X509Ptr>* chain) {
  std::vector<std::string> skipped;
  std::vector<PemBlock> blocks = ParsePem(pem);
  for (const PemBlock& block : blocks) {
    if (block.type != "CERTIFICATE") {
      skipped.push_back(block.type);
      continue;
    }
    X509Ptr cert = ParseCertificate(block.der);
    if (!cert) return "tls: failed to parse certificate: malformed certificate";
    chain->push_back(std::move(cert));
  }
  if (!chain->empty()) return "";
  if (skipped.empty()) return "tls: failed to find any PEM data in certificate input";
  if (skipped.size() == 1 && IsKeyType(skipped[0])) {
    return "tls: failed to find certificate PEM data in certificate input, but did find a private "
           "key; PEM inputs may have been switched";
  }
  return "tls: failed to find \"CERTIFICATE\" PEM block in certificate input after skipping PEM "
         "blocks of the following types: " +
         JoinTypes(skipped);
}

// The first block with a key label decides: if it does not parse, later ones are not tried. Blocks
// before it, such as "EC PARAMETERS", are passed over.
std::string PrivateKey(const std::string& pem, PkeyPtr* key) {
  std::vector<std::string> skipped;
  for (const PemBlock& block : ParsePem(pem)) {
    if (!IsKeyType(block.type)) {
      skipped.push_back(block.type);
      continue;
    }
    *key = ParsePrivateKey(block.der);
    return *key ? "" : "tls: failed to parse private key";
  }
  if (skipped.empty()) return "tls: failed to find any PEM data in key input";
  if (skipped.size() == 1 && skipped[0] == "CERTIFICATE") {
    return "tls: found a certificate rather than a key in the PEM for the private key";
  }
  return "tls: failed to find PEM block with type ending in \"PRIVATE KEY\" in key input after "
         "skipping PEM blocks of the following types: " +
         JoinTypes(skipped);
}

// Picks by the server's order; a client that offers neither protocol goes on without ALPN.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  // The client's list is a run of length-prefixed names: 2 "h2" 8 "http/1.1" has entries at
  // offsets 0 and 3. Scanning it once per wanted protocol makes our order win, so a client listing
  // "http/1.1" first still gets "h2". The result points into the client's list, which OpenSSL
  // permits.
  for (std::string_view wanted : {std::string_view("h2"), std::string_view("http/1.1")}) {
    for (unsigned int i = 0; i < inlen;) {
      unsigned int len = in[i];
      // An entry that claims more bytes than remain ends the scan before anything past the buffer
      // is read.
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

std::unique_ptr<TlsConfig> TlsConfig::New(std::string* error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    *error = "tls: " + SslErrorText();
    return nullptr;
  }
  // The context owns ctx from here on, also on the failure paths below.
  std::unique_ptr<TlsConfig> config(new TlsConfig(ctx));
  SSL_CTX_set_options(
      ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // Idle connections give back their read and write buffers, which lowers the memory held per open
  // connection.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  // The chain stops at the first refused setting, so the error text belongs to that one. A maximum
  // version of 0 means the highest the library supports, and the "- 1" leaves the terminating NUL
  // out of the session context.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, 0) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kCipherList) != 1 ||
      SSL_CTX_set1_groups_list(ctx, "P-256") != 1 ||
      SSL_CTX_set_session_id_context(ctx, kSessionIdContext, sizeof kSessionIdContext - 1) != 1) {
    *error = "tls: " + SslErrorText();
    return nullptr;
  }
  SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  return config;
}

std::string TlsConfig::LoadKeyPair(const std::string& cert_file, const std::string& key_file) {
  std::string cert_pem;
  std::string key_pem;
  if (std::string err = ReadFile(cert_file, &cert_pem); !err.empty()) return err;
  if (std::string err = ReadFile(key_file, &key_pem); !err.empty()) return err;
  std::vector<X509Ptr> chain;
  if (std::string err = CertificateChain(cert_pem, &chain); !err.empty()) return err;
  PkeyPtr key;
  if (std::string err = PrivateKey(key_pem, &key); !err.empty()) return err;

  // The result is 1 for a match, 0 for different keys, -1 for different key types and -2 for an
  // unsupported comparison; the last shares the general mismatch text.
  int match = EVP_PKEY_eq(X509_get0_pubkey(chain[0].get()), key.get());
  ERR_clear_error();
  if (match == -1) return "tls: private key type does not match public key type";
  if (match != 1) return "tls: private key does not match public key";

  SSL_CTX* ctx = NativeHandle();
  // The certificate goes first because it becomes the current one, to which the chain calls apply.
  // Clearing the chain keeps intermediates of an earlier load from staying in front of the new
  // ones.
  if (SSL_CTX_use_certificate(ctx, chain[0].get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_clear_chain_certs(ctx) != 1) {
    return "tls: " + SslErrorText();
  }
  // Starts at 1 because the leaf is already installed. The add1 call takes its own reference, so
  // chain may free its certificates on return.
  for (size_t i = 1; i < chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(ctx, chain[i].get()) != 1) return "tls: " + SslErrorText();
  }
  return "";
}

// Collects everything in a new store and name list and touches the context only after at least one
// certificate was added, so a failed load leaves the previous client verification in force.
std::string TlsConfig::LoadClientCA(const std::string& ca_file) {
  std::string pem;
  if (std::string err = ReadFile(ca_file, &pem); !err.empty()) return err;
  StorePtr store(X509_STORE_new());
  STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
  if (!store || names == nullptr) {
    sk_X509_NAME_free(names);
    return "tls: " + SslErrorText();
  }
  int added = 0;
  for (const PemBlock& block : ParsePem(pem)) {
    if (block.type != "CERTIFICATE") continue;
    X509Ptr cert = ParseCertificate(block.der);
    if (!cert || X509_STORE_add_cert(store.get(), cert.get()) != 1) {
      ERR_clear_error();
      continue;
    }
    ++added;
    // The subject name belongs to cert, which is freed at the end of this iteration, so the list
    // needs its own copy.
    if (X509_NAME* name = X509_NAME_dup(X509_get_subject_name(cert.get()))) {
      sk_X509_NAME_push(names, name);
    }
  }
  if (added == 0) {
    sk_X509_NAME_pop_free(names, X509_NAME_free);
    return "cannot parse CA certificate";
  }
  SSL_CTX* ctx = NativeHandle();
  // Replaces the store instead of adding to it, so CAs from an earlier load no longer count.
  SSL_CTX_set_cert_store(ctx, store.release());  // takes ownership
  SSL_CTX_set_client_CA_list(ctx, names);        // takes ownership
  // SSL_VERIFY_PEER alone would still let in a client that sends no certificate; the second flag
  // makes the handshake fail.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return "";
}

bool TlsConfig::HasCertificate() const {
  // native_handle() is not const in Asio, though it only reads.
  return SSL_CTX_get0_certificate(const_cast<TlsConfig*>(this)->NativeHandle()) != nullptr;
}

// The returned view points into memory owned by ssl and is not NUL-terminated, so it must not
// outlive the connection.
std::string_view NegotiatedProtocol(const SSL* ssl) {
  const unsigned char* data = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(ssl, &data, &len);
  return data == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(data), len);
}

}  // namespace tandor::http
