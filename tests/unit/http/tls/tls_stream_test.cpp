/*
 * Drives a server-side TlsStream against an OpenSSL client over a local socket pair. Each test
 * finishes Handshake first, then starts an asynchronous operation whose handler fills an optional,
 * and calls Poll to run whatever is ready. An optional still empty after Poll means the operation
 * is waiting, which is how the tests tell a pending operation from a finished one. Where both ends
 * must move in turn, Until alternates them.
 */
#include "http/tls/tls_stream.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <functional>
#include <optional>
#include <string>

namespace tandor::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// A self-signed P-256 certificate made in memory for each test.
void UseFreshCertificate(SSL_CTX* ctx) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  // The signature covers the fields set above, so signing has to come after them; a field changed
  // later would make it invalid.
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  // The context holds its own references to the certificate and key, so releasing these leaves it
  // usable.
  X509_free(cert);
  EVP_PKEY_free(key);
}

// A TlsStream on one end of a Unix socket pair and an OpenSSL client on the other, stepped by
// hand on one thread: the client's calls never block, and the stream's operations complete only
// inside Poll, so every wait for readiness (WANT_READ, WANT_WRITE) is seen in order.
class TlsStreamTest : public ::testing::Test {
 protected:
  TlsStreamTest() {
    UseFreshCertificate(server_context_.native_handle());
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    client_fd_ = fds[1];
    // The stream takes over fds[0]; fds[1] stays with the fixture, which closes it in the
    // destructor.
    stream_.emplace(
        TlsStream::Socket(io_, asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), fds[0]),
        server_context_);
    client_context_ = SSL_CTX_new(TLS_client_method());
    // A new client context does not verify its peer by default, so the handshake succeeds with a
    // self-signed certificate.
    client_ = SSL_new(client_context_);
    SSL_set_fd(client_, client_fd_);
    SSL_set_connect_state(client_);
  }
  ~TlsStreamTest() override {
    stream_.reset();
    // SSL_set_fd does not hand over ownership of the descriptor, so freeing the client leaves it
    // open and it is closed separately.
    SSL_free(client_);
    SSL_CTX_free(client_context_);
    ::close(client_fd_);
  }

  void Poll() {
    // Once poll runs out of work the context counts as stopped and would run nothing more, so it
    // is restarted before each poll.
    io_.restart();
    io_.poll();
  }

  // Steps the client and the stream in turn until `done`, for a bounded number of rounds.
  bool Until(const std::function<bool()>& client_step, const std::function<bool()>& done) {
    // The first Poll gives the client something to react to, the second lets the stream react to
    // the client. The bound turns an exchange that is stuck into a failure instead of a hang.
    for (int round = 0; round < 200; ++round) {
      Poll();
      bool client_done = client_step();
      Poll();
      if (client_done && done()) return true;
    }
    return false;
  }

  void Handshake() {
    std::optional<error_code> shook;
    stream_->async_handshake(asio::ssl::stream_base::server,
                             [&](const error_code& ec) { shook = ec; });
    Poll();
    ASSERT_FALSE(shook) << "nothing came from the client yet: the handshake waits (WANT_READ)";
    ASSERT_TRUE(
        Until([&] { return SSL_do_handshake(client_) == 1; }, [&] { return shook.has_value(); }));
    ASSERT_FALSE(*shook) << shook->message();
  }

  // Everything the client can read now; `last_error` gets why its last SSL_read stopped.
  std::string ClientReads(int* last_error = nullptr) {
    std::string got;
    char chunk[4096];
    for (;;) {
      int n = SSL_read(client_, chunk, sizeof chunk);
      if (n <= 0) {
        // SSL_get_error also looks at the thread's error queue, so it must run before the queue is
        // cleared. Clearing matters because the stream shares this thread, and a leftover entry
        // could distort its next result.
        if (last_error != nullptr) *last_error = SSL_get_error(client_, n);
        ERR_clear_error();
        return got;
      }
      got.append(chunk, static_cast<size_t>(n));
    }
  }

  asio::io_context io_;
  asio::ssl::context server_context_{asio::ssl::context::tls_server};
  // Optional because the socket exists only once the constructor body runs. It uses io_ and
  // server_context_, which are declared earlier and so outlive it.
  std::optional<TlsStream> stream_;
  SSL_CTX* client_context_ = nullptr;
  SSL* client_ = nullptr;
  int client_fd_ = -1;
};

TEST_F(TlsStreamTest, ReadWaitsOnWantReadAndGetsTheClientsBytes) {
  Handshake();
  char buffer[64];
  std::optional<std::pair<error_code, size_t>> read;
  stream_->async_read_some(asio::buffer(buffer),
                           [&](const error_code& ec, size_t n) { read.emplace(ec, n); });
  Poll();
  ASSERT_FALSE(read);
  ASSERT_EQ(SSL_write(client_, "ping", 4), 4);
  Poll();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->first) << read->first.message();
  EXPECT_EQ(std::string(buffer, read->second), "ping");
}

TEST_F(TlsStreamTest, WriteWaitsOnWantWriteUntilThePeerReads) {
  Handshake();
  int small = 4096;
  // A small send buffer makes the socket fill after few writes.
  setsockopt(stream_->next_layer().native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::string record(16384, 'x');
  std::string sent;
  std::optional<std::pair<error_code, size_t>> written;
  // Writes until one cannot finish: the socket is full and the stream waits to be writable.
  for (int i = 0; i < 1000; ++i) {
    // Emptied before each write, so that an empty value after Poll can only mean this write is
    // still pending. That last write stays outstanding past the loop and still refers to `record`
    // and `written`.
    written.reset();
    stream_->async_write_some(asio::buffer(record),
                              [&](const error_code& ec, size_t n) { written.emplace(ec, n); });
    Poll();
    if (!written) break;
    ASSERT_FALSE(written->first) << written->first.message();
    // A write may take only part of the record, so only the reported count goes into the expected
    // text.
    sent.append(record, 0, written->second);
  }
  ASSERT_FALSE(written) << "the socket never filled up";
  std::string received;
  ASSERT_TRUE(Until(
      [&] {
        received += ClientReads();
        return true;
      },
      [&] { return written.has_value(); }));
  ASSERT_FALSE(written->first) << written->first.message();
  sent.append(record, 0, written->second);
  // Until polls once more after the client's last read, so bytes may have reached the socket since
  // then.
  received += ClientReads();
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_EQ(received, sent);
}

TEST_F(TlsStreamTest, CancelEndsTheWaitAndTheStreamReadsOn) {
  Handshake();
  char buffer[64];
  std::optional<std::pair<error_code, size_t>> read;
  auto on_read = [&](const error_code& ec, size_t n) { read.emplace(ec, n); };
  stream_->async_read_some(asio::buffer(buffer), on_read);
  Poll();
  stream_->Cancel();
  Poll();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, asio::error::operation_aborted);
  // Clears the aborted result, so the check below can only see the second read.
  read.reset();
  ASSERT_EQ(SSL_write(client_, "after", 5), 5);
  stream_->async_read_some(asio::buffer(buffer), on_read);
  Poll();
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(buffer, read->second), "after");
}

TEST_F(TlsStreamTest, CloseNotifyThenHalfCloseThenThePeersEnd) {
  Handshake();
  std::optional<error_code> shut;
  // The client takes no step before the check, so the shutdown must complete on sending its
  // close_notify, without waiting for the client's.
  stream_->async_shutdown([&](const error_code& ec) { shut = ec; });
  Poll();
  ASSERT_TRUE(shut);
  EXPECT_FALSE(*shut) << shut->message();
  int error = 0;
  // Reading takes in the close_notify; ZERO_RETURN tells it apart from a connection that merely
  // ended. Having received it is also why the client's SSL_shutdown below returns 1 at once, not
  // 0.
  ClientReads(&error);
  EXPECT_EQ(error, SSL_ERROR_ZERO_RETURN) << "the client saw no close_notify";
  stream_->ShutdownSend();
  char byte;
  // Reads the raw descriptor, beneath TLS: 0 is the end of the byte stream, which close_notify
  // alone does not cause.
  EXPECT_EQ(::recv(client_fd_, &byte, 1, 0), 0) << "the sending side is still open";
  // Input stays readable after the half-close: the client's close_notify reads as the end.
  ASSERT_EQ(SSL_shutdown(client_), 1);
  char buffer[16];
  std::optional<error_code> read;
  stream_->async_read_some(asio::buffer(buffer), [&](const error_code& ec, size_t) { read = ec; });
  Poll();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, asio::error::eof);
  stream_->Close();
  EXPECT_FALSE(stream_->next_layer().is_open());
}

}  // namespace
}  // namespace tandor::http
