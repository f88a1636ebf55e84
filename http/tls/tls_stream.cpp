#include "http/tls/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <cstdint>
#include <new>

#include "http/tls/tls_config.h"

namespace tandor::http {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a connection the
// peer has reset; this one sends with MSG_NOSIGNAL, as the loop's own sockets do.
int Descriptor(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int SocketWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(Descriptor(bio), data, static_cast<size_t>(size), MSG_NOSIGNAL);
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int SocketRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::recv(Descriptor(bio), data, static_cast<size_t>(size), 0);
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

long SocketControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int SocketCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tandor socket");
    BIO_meth_set_write(m, SocketWrite);
    BIO_meth_set_read(m, SocketRead);
    BIO_meth_set_ctrl(m, SocketControl);
    BIO_meth_set_create(m, SocketCreate);
    return m;
  }();
  return method;
}

}  // namespace

TlsStream::TlsStream(Socket socket, asio::ssl::context& context)
    : socket_(std::move(socket)), ssl_(SSL_new(context.native_handle())) {
  if (ssl_ == nullptr) throw std::bad_alloc();
  // write_some may send part of its bytes; a retry may come from another address (the bytes are
  // the same, gathered again).
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Reads take whole socket reads, not a record header and then its body in two system calls.
  SSL_set_read_ahead(ssl_, 1);
  error_code ignored;
  socket_.non_blocking(true, ignored);
  BIO* bio = BIO_new(SocketMethod());
  if (bio == nullptr) throw std::bad_alloc();
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket_.native_handle())));
  SSL_set_bio(ssl_, bio, bio);  // one reference serves both directions
  SSL_set_accept_state(ssl_);
}

TlsStream::TlsStream(TlsStream&& other) noexcept
    : socket_(std::move(other.socket_)), ssl_(std::exchange(other.ssl_, nullptr)) {}

TlsStream::~TlsStream() {
  if (ssl_ != nullptr) SSL_free(ssl_);  // the socket closes the descriptor
}

std::string_view TlsStream::NegotiatedProtocol() const { return http::NegotiatedProtocol(ssl_); }

std::string TlsStream::ClientSubject() const { return http::ClientSubject(ssl_); }

void TlsStream::Cancel() {
  error_code ignored;
  socket_.cancel(ignored);
}

void TlsStream::ShutdownSend() {
  error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
}

void TlsStream::Close() {
  error_code ignored;
  socket_.close(ignored);
}

TlsStream::Step TlsStream::Handshake(error_code& ec) {
  ERR_clear_error();
  int ret = SSL_do_handshake(ssl_);
  return ret == 1 ? Step::kDone : Judge(ret, ec);
}

namespace {

// SSL_read_ex or SSL_write_ex over one buffer; returns what the call returns (1: done).
template <class Buffer, class Call>
int Transfer(SSL* ssl, Buffer buffer, size_t& n, Call call) {
  n = 0;
  if (buffer.size() == 0) return 1;
  ERR_clear_error();
  return call(ssl, buffer.data(), buffer.size(), &n);
}

}  // namespace

TlsStream::Step TlsStream::Read(asio::mutable_buffer buffer, size_t& n, error_code& ec) {
  int ret = Transfer(ssl_, buffer, n, SSL_read_ex);
  return ret == 1 ? Step::kDone : Judge(ret, ec);
}

TlsStream::Step TlsStream::Write(asio::const_buffer buffer, size_t& n, error_code& ec) {
  int ret = Transfer(ssl_, buffer, n, SSL_write_ex);
  return ret == 1 ? Step::kDone : Judge(ret, ec);
}

TlsStream::Step TlsStream::Shutdown(error_code& ec) {
  ERR_clear_error();
  int ret = SSL_shutdown(ssl_);
  // 0: our close_notify is out, the peer's has not come; that is as far as a close goes here.
  return ret >= 0 ? Step::kDone : Judge(ret, ec);
}

TlsStream::Step TlsStream::Judge(int ret, error_code& ec) {
  int saved_errno = errno;
  int kind = SSL_get_error(ssl_, ret);
  switch (kind) {
    case SSL_ERROR_WANT_READ:
      return Step::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return Step::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      ec = asio::error::eof;  // the peer's close_notify
      break;
    case SSL_ERROR_SYSCALL:
      // A close without close_notify shows as a system error without errno.
      ec = saved_errno != 0 ? error_code(saved_errno, boost::system::system_category())
                            : error_code(asio::ssl::error::stream_truncated);
      break;
    default: {
      unsigned long err = ERR_peek_last_error();
      if (ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ec = asio::ssl::error::stream_truncated;
      } else {
        ec = error_code(static_cast<int>(err), asio::error::get_ssl_category());
      }
      break;
    }
  }
  ERR_clear_error();
  return Step::kDone;
}

}  // namespace tandor::http
