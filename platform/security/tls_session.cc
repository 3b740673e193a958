#include "platform/security/tls_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

// The BIO type that forwards to a session's I/O functions. Made once.
BIO_METHOD* CallbackBioMethod();

}  // namespace

struct TlsSession::Impl {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ReadFunc read;
  WriteFunc write;
  bool break_on_server_auth = false;
  bool server_auth_reported = false;
  // A status other than would-block from the I/O functions, so a failed step
  // reports the transport's failure rather than a generic one.
  TlsStatus io_failure = kTlsSuccess;

  ~Impl() {
    SSL_free(ssl);  // frees the BIO too
    SSL_CTX_free(ctx);
  }

  // SSL_get_error reads this thread's error queue, so every step starts with
  // it empty: an error left behind by unrelated work on the thread (loading
  // certificates, say) would otherwise turn a would-block into a failure.
  TlsStatus MapFailure(int ret) {
    const int error = SSL_get_error(ssl, ret);
    ERR_clear_error();
    switch (error) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        return kTlsWouldBlock;
      case SSL_ERROR_ZERO_RETURN:
        return kTlsClosedGraceful;
      case SSL_ERROR_SYSCALL:
        return io_failure != kTlsSuccess ? io_failure : kTlsClosedAbort;
      default:
        return io_failure != kTlsSuccess ? io_failure : kTlsProtocolError;
    }
  }
};

namespace {

TlsSession::Impl* ImplOf(BIO* bio) { return static_cast<TlsSession::Impl*>(BIO_get_data(bio)); }

int BioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  TlsSession::Impl* impl = ImplOf(bio);
  if (!impl || !impl->read || length <= 0) return 0;
  size_t moved = static_cast<size_t>(length);
  const TlsStatus status = impl->read(reinterpret_cast<uint8_t*>(data), &moved);
  if (moved > 0) return static_cast<int>(moved);
  if (status == kTlsWouldBlock) {
    BIO_set_retry_read(bio);
    return -1;
  }
  impl->io_failure = status == kTlsSuccess ? kTlsClosedAbort : status;
  return -1;
}

int BioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  TlsSession::Impl* impl = ImplOf(bio);
  if (!impl || !impl->write || length <= 0) return 0;
  size_t moved = static_cast<size_t>(length);
  const TlsStatus status = impl->write(reinterpret_cast<const uint8_t*>(data), &moved);
  if (moved > 0) return static_cast<int>(moved);
  if (status == kTlsWouldBlock) {
    BIO_set_retry_write(bio);
    return -1;
  }
  impl->io_failure = status == kTlsSuccess ? kTlsClosedAbort : status;
  return -1;
}

long BioCtrl(BIO*, int cmd, long, void*) {
  // Writes leave at once through the write function: nothing to flush.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* CallbackBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tls session io");
    if (m) {
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

}  // namespace

std::unique_ptr<TlsSession> TlsSession::createClient() {
  auto impl = std::make_unique<Impl>();
  impl->ctx = SSL_CTX_new(TLS_client_method());
  if (!impl->ctx || !CallbackBioMethod()) return nullptr;
  SSL_CTX_set_min_proto_version(impl->ctx, TLS1_2_VERSION);
  // The peer's certificate is judged by the caller through copyPeerTrust().
  SSL_CTX_set_verify(impl->ctx, SSL_VERIFY_NONE, nullptr);
  // Bytes are handed over from ring-buffer regions: a retried write may
  // offer more than the first attempt, from the same start.
  SSL_CTX_set_mode(impl->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  impl->ssl = SSL_new(impl->ctx);
  if (!impl->ssl) return nullptr;
  BIO* bio = BIO_new(CallbackBioMethod());
  if (!bio) return nullptr;
  BIO_set_data(bio, impl.get());
  SSL_set_bio(impl->ssl, bio, bio);
  SSL_set_connect_state(impl->ssl);
  return std::unique_ptr<TlsSession>(new TlsSession(std::move(impl)));
}

TlsSession::TlsSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TlsSession::~TlsSession() = default;

bool TlsSession::setBreakOnServerAuth(bool enabled) {
  impl_->break_on_server_auth = enabled;
  return true;
}

void TlsSession::setIOFuncs(ReadFunc read, WriteFunc write) {
  impl_->read = std::move(read);
  impl_->write = std::move(write);
}

TlsStatus TlsSession::handshake() {
  ERR_clear_error();
  impl_->io_failure = kTlsSuccess;
  const int ret = SSL_do_handshake(impl_->ssl);
  TlsStatus status = ret == 1 ? kTlsSuccess : impl_->MapFailure(ret);
  if ((status == kTlsSuccess || status == kTlsWouldBlock) && impl_->break_on_server_auth &&
      !impl_->server_auth_reported && SSL_get0_peer_certificate(impl_->ssl) != nullptr) {
    impl_->server_auth_reported = true;
    return kTlsServerAuthCompleted;
  }
  if (status == kTlsSuccess && impl_->break_on_server_auth && !impl_->server_auth_reported) {
    // A finished handshake without a server certificate: nothing to judge.
    return kTlsProtocolError;
  }
  return status;
}

TlsStatus TlsSession::read(uint8_t* data, size_t length, size_t* processed) {
  *processed = 0;
  if (length == 0) return kTlsSuccess;
  ERR_clear_error();
  impl_->io_failure = kTlsSuccess;
  size_t got = 0;
  const int ret = SSL_read_ex(impl_->ssl, data, length, &got);
  if (ret == 1) {
    *processed = got;
    return kTlsSuccess;
  }
  return impl_->MapFailure(ret);
}

TlsStatus TlsSession::write(const uint8_t* data, size_t length, size_t* processed) {
  *processed = 0;
  if (length == 0) return kTlsSuccess;
  ERR_clear_error();
  impl_->io_failure = kTlsSuccess;
  size_t taken = 0;
  const int ret = SSL_write_ex(impl_->ssl, data, length, &taken);
  if (ret == 1) {
    *processed = taken;
    return taken == length ? kTlsSuccess : kTlsWouldBlock;
  }
  return impl_->MapFailure(ret);
}

TlsStatus TlsSession::close() {
  ERR_clear_error();
  impl_->io_failure = kTlsSuccess;
  const int ret = SSL_shutdown(impl_->ssl);
  if (ret >= 0) return kTlsSuccess;
  return impl_->MapFailure(ret);
}

bool TlsSession::hasBufferedPlaintext() const { return SSL_has_pending(impl_->ssl) != 0; }

std::shared_ptr<Trust> TlsSession::copyPeerTrust() const {
  // Unlike the server's own chain copy, this list holds the leaf first.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(impl_->ssl);
  X509* leaf = SSL_get0_peer_certificate(impl_->ssl);
  if (!leaf) return nullptr;
  std::vector<std::vector<uint8_t>> ders;
  auto append = [&ders](X509* cert) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(cert, &out);
    if (length <= 0) return false;
    ders.emplace_back(out, out + length);
    OPENSSL_free(out);
    return true;
  };
  if (!append(leaf)) return nullptr;
  for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
    X509* cert = sk_X509_value(chain, i);
    if (X509_cmp(cert, leaf) == 0) continue;
    if (!append(cert)) return nullptr;
  }
  return Trust::create(std::move(ders));
}

}  // namespace platform
