#include "http/tls/tls_config.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "http/tls/tls_files.h"

namespace tandor::http {
namespace {

namespace fs = std::filesystem;

// Keys and certificates are made fresh for every run, so none is ever committed.
constexpr char kMakeCertificates[] = R"(set -e
q() { "$@" >/dev/null 2>&1; }
q openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -subj /CN=test-ca -days 2
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa_pkcs8.key
q openssl pkey -in rsa_pkcs8.key -traditional -out rsa_pkcs1.key
q openssl req -x509 -new -key rsa_pkcs8.key -subj /CN=localhost -days 2 -out rsa.pem
q openssl ecparam -name prime256v1 -genkey -noout -out ec_sec1.key
q openssl pkcs8 -topk8 -nocrypt -in ec_sec1.key -out ec_pkcs8.key
q openssl req -x509 -new -key ec_sec1.key -subj /CN=localhost -days 2 -out ec.pem
q openssl req -new -key ec_sec1.key -subj /CN=localhost -out leaf.csr
q openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 1 -days 2 -out leaf.pem
cat leaf.pem ca.pem > chain.pem
q openssl ecparam -name prime256v1 -genkey -noout -out other_ec.key
q openssl ecparam -name prime256v1 -genkey -noout -out client.key
q openssl req -new -key client.key -subj /CN=client -out client.csr
q openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2 -out client.pem
q openssl req -x509 -new -key client.key -subj /CN=stranger -days 2 -out stranger.pem
)";

class TlsConfigTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/tandor-tls-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "make.sh") << kMakeCertificates;
    std::string command = "cd '" + dir_.string() + "' && sh make.sh";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make the test certificates";
    Write("empty.txt", "");
    Write("garbage.txt", "no PEM here, just words\n");
    std::ifstream in(dir_ / "ca.pem");
    std::string ca((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A CERTIFICATE block whose base64 is fine but whose content is no certificate, then the CA.
    Write("bad_then_good.pem",
          "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n" + ca);
    Write("bad_key.key",
          "-----BEGIN PRIVATE KEY-----\naGVsbG8gd29ybGQ=\n-----END PRIVATE KEY-----\n");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name) << content;
  }
  static std::string Path(const std::string& name) { return (dir_ / name).string(); }

  static std::shared_ptr<const TlsConfig> Config(const std::string& cert, const std::string& key,
                                                 const std::string& ca = "") {
    auto config = NewTlsConfig({Path(cert), Path(key), ca.empty() ? "" : Path(ca)});
    EXPECT_TRUE(config) << config.error().text;
    return config ? *config : nullptr;
  }

  // The configuration before any file is loaded.
  static std::unique_ptr<TlsConfig> Bare() {
    auto config = TlsConfig::New();
    EXPECT_TRUE(config) << config.error().text;
    return config ? std::move(*config) : nullptr;
  }

  // The error text of a failed step, "" on success.
  static std::string ErrorText(const Result<void>& step) { return step ? "" : step.error().text; }

  static fs::path dir_;
};

fs::path TlsConfigTest::dir_;

TEST_F(TlsConfigTest, LoadsEveryKeyForm) {
  struct Case {
    const char* cert;
    const char* key;
  } cases[] = {
      {"rsa.pem", "rsa_pkcs1.key"}, {"rsa.pem", "rsa_pkcs8.key"}, {"ec.pem", "ec_sec1.key"},
      {"ec.pem", "ec_pkcs8.key"},   {"chain.pem", "ec_sec1.key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " + " + c.key);
    auto config = Bare();
    ASSERT_NE(config, nullptr);
    EXPECT_FALSE(config->HasCertificate());
    EXPECT_EQ(ErrorText(config->LoadKeyPair(Path(c.cert), Path(c.key))), "");
    EXPECT_TRUE(config->HasCertificate());
  }
}

TEST_F(TlsConfigTest, KeyPairErrors) {
  std::string missing = Path("missing.pem");
  struct Case {
    std::string cert;
    std::string key;
    std::string error;
  } cases[] = {
      {Path("ec.pem"), Path("other_ec.key"), "tls: private key does not match public key"},
      {Path("rsa.pem"), Path("ec_sec1.key"),
       "tls: private key type does not match public key type"},
      {missing, Path("ec_sec1.key"), "open " + missing + ": no such file or directory"},
      {Path("ec.pem"), missing, "open " + missing + ": no such file or directory"},
      {dir_.string(), Path("ec_sec1.key"), "read " + dir_.string() + ": is a directory"},
      {Path("empty.txt"), Path("ec_sec1.key"),
       "tls: failed to find any PEM data in certificate input"},
      {Path("garbage.txt"), Path("ec_sec1.key"),
       "tls: failed to find any PEM data in certificate input"},
      {Path("ec_sec1.key"), Path("ec.pem"),
       "tls: failed to find certificate PEM data in certificate input, but did find a private key; "
       "PEM inputs may have been switched"},
      {Path("ec.pem"), Path("empty.txt"), "tls: failed to find any PEM data in key input"},
      {Path("ec.pem"), Path("ec.pem"),
       "tls: found a certificate rather than a key in the PEM for the private key"},
      {Path("ec.pem"), Path("bad_key.key"), "tls: failed to parse private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert + " + " + c.key);
    auto config = Bare();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(ErrorText(config->LoadKeyPair(c.cert, c.key)), c.error);
    EXPECT_FALSE(config->HasCertificate());
  }
}

TEST_F(TlsConfigTest, ClientCaErrors) {
  std::string missing = Path("missing.pem");
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {missing, "open " + missing + ": no such file or directory"},
      {Path("empty.txt"), "cannot parse CA certificate"},
      {Path("garbage.txt"), "cannot parse CA certificate"},
      {Path("ec_sec1.key"), "cannot parse CA certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto config = Bare();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(ErrorText(config->LoadClientCA(c.file)), c.error);
  }
}

TEST_F(TlsConfigTest, NewTlsConfigReportsTheFirstFailureByCode) {
  std::string missing = Path("missing.pem");
  const std::error_code tls = ErrorCode::kTls;
  struct Case {
    TlsFiles files;
    std::error_code code;
    std::string text;
  } cases[] = {
      {{"", "", ""}, ErrorCode::kNoCertificate, "no certificate was configured for TLS"},
      // The CA file is read even when no certificate is given.
      {{"", "", Path("empty.txt")}, tls, "cannot parse CA certificate"},
      // The key pair comes first.
      {{Path("ec.pem"), Path("other_ec.key"), Path("empty.txt")},
       tls,
       "tls: private key does not match public key"},
      {{Path("ec.pem"), Path("ec_sec1.key"), missing},
       std::error_code(ENOENT, std::system_category()),
       "open " + missing + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = NewTlsConfig(c.files);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().code, c.code);
    EXPECT_EQ(config.error().text, c.text);
  }
}

struct Handshake {
  bool ok = false;
  std::string server_error;  // OpenSSL's reason when the server side failed
  std::string cipher;
  std::string alpn;
  int version = 0;
  int peer_chain_length = 0;
};

using ClientSetup = std::function<void(SSL_CTX*)>;

// Runs a handshake between the configuration and a client entirely in memory (a BIO pair).
Handshake Shake(const TlsConfig& config, const ClientSetup& setup) {
  Handshake result;
  ERR_clear_error();
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  setup(client_ctx);
  SSL* client = SSL_new(client_ctx);
  SSL* server = SSL_new(config.NativeHandle());
  BIO* client_bio = nullptr;
  BIO* server_bio = nullptr;
  BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
  SSL_set_bio(client, client_bio, client_bio);
  SSL_set_bio(server, server_bio, server_bio);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);

  bool client_done = false;
  bool server_done = false;
  bool failed = false;
  auto step = [&](SSL* ssl, bool& done, bool is_server) {
    if (done || failed) return;
    int rv = SSL_do_handshake(ssl);
    if (rv == 1) {
      done = true;
      return;
    }
    int err = SSL_get_error(ssl, rv);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return;
    failed = true;
    if (is_server) {
      const char* reason = ERR_reason_error_string(ERR_peek_last_error());
      result.server_error = reason != nullptr ? reason : "unknown";
    }
  };
  for (int i = 0; i < 50 && !failed && !(client_done && server_done); ++i) {
    step(client, client_done, false);
    step(server, server_done, true);
  }
  result.ok = client_done && server_done && !failed;
  if (result.ok) {
    result.cipher = SSL_get_cipher_name(server);
    result.alpn = NegotiatedProtocol(server);
    result.version = SSL_version(server);
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client);
    result.peer_chain_length = chain != nullptr ? sk_X509_num(chain) : 0;
  }
  ERR_clear_error();
  SSL_free(server);
  SSL_free(client);
  SSL_CTX_free(client_ctx);
  return result;
}

void MaxVersion(SSL_CTX* ctx, int version) {
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
}

TEST_F(TlsConfigTest, VersionsAndGroups) {
  auto config = Config("ec.pem", "ec_sec1.key");
  ASSERT_NE(config, nullptr);

  Handshake modern = Shake(*config, [](SSL_CTX*) {});
  EXPECT_TRUE(modern.ok) << modern.server_error;
  EXPECT_EQ(modern.version, TLS1_3_VERSION);

  Handshake old = Shake(*config, [](SSL_CTX* ctx) {
    MaxVersion(ctx, TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  });
  EXPECT_FALSE(old.ok);
  EXPECT_EQ(old.server_error, "unsupported protocol");

  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    Handshake x25519 = Shake(*config, [version](SSL_CTX* ctx) {
      MaxVersion(ctx, version);
      SSL_CTX_set1_groups_list(ctx, "X25519");
    });
    EXPECT_FALSE(x25519.ok);
    EXPECT_FALSE(x25519.server_error.empty());
    Handshake p256 = Shake(*config, [version](SSL_CTX* ctx) {
      MaxVersion(ctx, version);
      SSL_CTX_set1_groups_list(ctx, "X25519:P-256");
    });
    EXPECT_TRUE(p256.ok) << p256.server_error;
  }
}

TEST_F(TlsConfigTest, ServerOrderPicksTheSuite) {
  constexpr char kReversed[] =
      "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256:"
      "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384";
  struct Case {
    const char* cert;
    const char* key;
    const char* client_suites;
    const char* expected;  // "" means the handshake must fail
  } cases[] = {
      {"ec.pem", "ec_sec1.key", kReversed, "ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"rsa.pem", "rsa_pkcs1.key", kReversed, "ECDHE-RSA-AES256-GCM-SHA384"},
      {"ec.pem", "ec_sec1.key", "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256",
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"ec.pem", "ec_sec1.key", "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA", ""},
      {"rsa.pem", "rsa_pkcs8.key", "AES256-GCM-SHA384", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " / " + c.client_suites);
    auto config = Config(c.cert, c.key);
    ASSERT_NE(config, nullptr);
    Handshake h = Shake(*config, [&c](SSL_CTX* ctx) {
      MaxVersion(ctx, TLS1_2_VERSION);
      SSL_CTX_set_cipher_list(ctx, c.client_suites);
    });
    EXPECT_EQ(h.ok, *c.expected != '\0') << h.server_error;
    if (h.ok) {
      EXPECT_EQ(h.cipher, c.expected);
    }
  }
}

TEST_F(TlsConfigTest, AlpnPrefersH2AndToleratesOthers) {
  auto config = Config("chain.pem", "ec_pkcs8.key");
  ASSERT_NE(config, nullptr);
  struct Case {
    std::string offered;  // wire form: length-prefixed names
    std::string expected;
  } cases[] = {
      {std::string("\x08http/1.1\x02h2", 12), "h2"},
      {std::string("\x02h2\x08http/1.1", 12), "h2"},
      {std::string("\x08http/1.1", 9), "http/1.1"},
      {std::string("\x06spdy/3", 7), ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Handshake h = Shake(*config, [&c](SSL_CTX* ctx) {
      if (!c.offered.empty()) {
        SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(c.offered.data()),
                                static_cast<unsigned int>(c.offered.size()));
      }
    });
    ASSERT_TRUE(h.ok) << h.server_error;
    EXPECT_EQ(h.alpn, c.expected);
    EXPECT_EQ(h.peer_chain_length, 2) << "the chain file's CA must be sent after the leaf";
  }
}

TEST_F(TlsConfigTest, ClientCertificatesOnceACaIsLoaded) {
  auto use = [](const std::string& cert) {
    return [cert](SSL_CTX* ctx) {
      SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(ctx, Path("client.key").c_str(), SSL_FILETYPE_PEM);
    };
  };
  auto none = [](SSL_CTX*) {};

  auto open = Config("ec.pem", "ec_sec1.key");
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(Shake(*open, none).ok) << "no client certificate is needed without a CA";

  for (const char* ca : {"ca.pem", "bad_then_good.pem"}) {
    SCOPED_TRACE(ca);
    auto config = Config("ec.pem", "ec_sec1.key", ca);
    ASSERT_NE(config, nullptr);
    Handshake without = Shake(*config, none);
    EXPECT_FALSE(without.ok);
    EXPECT_EQ(without.server_error, "peer did not return a certificate");
    Handshake stranger = Shake(*config, use(Path("stranger.pem")));
    EXPECT_FALSE(stranger.ok);
    EXPECT_EQ(stranger.server_error, "certificate verify failed");
    Handshake trusted = Shake(*config, use(Path("client.pem")));
    EXPECT_TRUE(trusted.ok) << trusted.server_error;
  }
}

}  // namespace
}  // namespace tandor::http
