/*
 * Runs a client session against a real OpenSSL server inside one thread, with no socket. Client
 * output passes through the write function into to_server_; PumpServer hands it to the server and
 * queues the server's answer in to_client_, where the read function finds it. A client step that
 * needs an answer therefore reports kTlsWouldBlock until a pump has run, so the tests alternate
 * client steps and pumps. The two I/O functions also inject trouble, through read_failure_ and
 * write_room_.
 */
#include "platform/security/tls_session.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <deque>
#include <string>

#include "platform/security/testing/test_certificates.h"

namespace platform {
namespace {

// An in-process TLS server on memory BIOs, wired to a client session through
// two byte queues, so the handshake and records move only when the test
// pumps them.
class TlsSessionTest : public ::testing::Test {
 public:
  void SetUp() override {
    identity_ = testing::MakeSelfSigned("receiver", -60, 86400);
    server_ctx_ = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate(server_ctx_, static_cast<X509*>(identity_.certificate.get())), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey(server_ctx_, static_cast<EVP_PKEY*>(identity_.key.get())), 1);
    server_ = SSL_new(server_ctx_);
    server_in_ = BIO_new(BIO_s_mem());
    server_out_ = BIO_new(BIO_s_mem());
    // The server session takes ownership of both BIOs here, so TearDown frees the session and the
    // context but not the BIOs.
    SSL_set_bio(server_, server_in_, server_out_);
    // SSL_do_handshake needs to know its role beforehand; without this call the first PumpServer
    // could not start the handshake.
    SSL_set_accept_state(server_);

    MakeClient();
  }

  // Replaces only the client side. The queues are emptied so that bytes of an earlier client
  // cannot reach the new one, but server_ and write_room_ keep their state.
  void MakeClient() {
    to_client_.clear();
    to_server_.clear();
    read_failure_ = false;
    client_ = TlsSession::createClient();
    ASSERT_NE(client_, nullptr);
    ASSERT_TRUE(client_->setBreakOnServerAuth(true));
    client_->setIOFuncs(
        [this](uint8_t* data, size_t* length) {
          ++reads_;
          if (read_failure_) {
            *length = 0;
            return kTlsClosedAbort;
          }
          size_t n = 0;
          while (n < *length && !to_client_.empty()) {
            data[n++] = to_client_.front();
            to_client_.pop_front();
          }
          // A short count goes out together with kTlsWouldBlock: asked for 5 bytes with 3 queued,
          // this delivers the 3 and reports 3. They have left the queue, so the session must keep
          // them for its next attempt.
          const bool met = n == *length;
          *length = n;
          return met ? kTlsSuccess : kTlsWouldBlock;
        },
        [this](const uint8_t* data, size_t* length) {
          // write_room_ is a budget across calls, not a limit per call: with 100 left, an offer of
          // 3000 takes 100 and later offers take 0 until a test raises it again. SIZE_MAX is
          // unlimited in practice.
          size_t n = std::min(*length, write_room_);
          write_room_ -= n;
          to_server_.insert(to_server_.end(), data, data + n);
          const bool met = n == *length;
          *length = n;
          return met ? kTlsSuccess : kTlsWouldBlock;
        });
  }
  void TearDown() override {
    SSL_free(server_);
    SSL_CTX_free(server_ctx_);
  }

  // Moves the client's output into the server and runs the server a step.
  void PumpServer() {
    if (!to_server_.empty()) {
      std::string bytes(to_server_.begin(), to_server_.end());
      to_server_.clear();
      BIO_write(server_in_, bytes.data(), static_cast<int>(bytes.size()));
    }
    // The result is ignored because a server that waits for more client bytes also reports an
    // error here. Once the handshake is done, incoming records are processed by SSL_read_ex in
    // ServerRead instead.
    if (!SSL_is_init_finished(server_)) SSL_do_handshake(server_);
    char buffer[4096];
    int n;
    while ((n = BIO_read(server_out_, buffer, sizeof buffer)) > 0) to_client_.insert(to_client_.end(), buffer, buffer + n);
  }

  // Stops at the first status other than kTlsWouldBlock. The server is pumped after that last step
  // too, so what the client sent is not left queued. The limit of ten rounds makes a stalled
  // handshake return kTlsWouldBlock instead of hanging the test.
  TlsStatus HandshakeUntilPause() {
    TlsStatus status = kTlsWouldBlock;
    for (int i = 0; i < 10 && status == kTlsWouldBlock; ++i) {
      status = client_->handshake();
      PumpServer();
    }
    return status;
  }

  // Pumps first, since client records sit in to_server_ until then, and then collects decrypted
  // bytes until SSL_read_ex has no more to give.
  std::string ServerRead() {
    PumpServer();
    std::string out;
    char buffer[4096];
    size_t n;
    while (SSL_read_ex(server_, buffer, sizeof buffer, &n) == 1) out.append(buffer, n);
    return out;
  }
  void ServerWrite(const std::string& text) {
    // Encrypting only fills server_out_; the pump afterwards is what makes the record visible to
    // the client.
    size_t n;
    ASSERT_EQ(SSL_write_ex(server_, text.data(), text.size(), &n), 1);
    PumpServer();
  }

  testing::TestIdentity identity_;
  SSL_CTX* server_ctx_ = nullptr;
  SSL* server_ = nullptr;
  BIO* server_in_ = nullptr;
  BIO* server_out_ = nullptr;
  std::unique_ptr<TlsSession> client_;
  std::deque<uint8_t> to_client_, to_server_;
  size_t write_room_ = SIZE_MAX;
  bool read_failure_ = false;
  int reads_ = 0;
};

TEST_F(TlsSessionTest, HandshakePausesOnceForTheServerCertificate) {
  EXPECT_EQ(client_->copyPeerTrust(), nullptr);
  EXPECT_EQ(client_->handshake(), kTlsWouldBlock);  // hello sent, nothing back yet
  PumpServer();
  // No certificate has reached the client before the first pump, which is why copyPeerTrust was
  // null above; from this pause on it must return the chain.
  ASSERT_EQ(HandshakeUntilPause(), kTlsServerAuthCompleted);
  auto trust = client_->copyPeerTrust();
  ASSERT_NE(trust, nullptr);
  ASSERT_EQ(trust->certificateCount(), 1u);
  EXPECT_EQ(trust->certificateData(0), identity_.certificateDer);

  // After the pause, records flow both ways; the handshake's tail finishes
  // inside them.
  size_t taken = 0;
  ASSERT_EQ(client_->write(reinterpret_cast<const uint8_t*>("ping"), 4, &taken), kTlsSuccess);
  EXPECT_EQ(taken, 4u);
  EXPECT_EQ(ServerRead(), "ping");
  ServerWrite("pong!");
  uint8_t buffer[16];
  size_t got = 0;
  // The 5 bytes of "pong!" arrive as one record, but only 2 fit. The other 3 are already
  // decrypted, so no further transport input would announce them; hasBufferedPlaintext has to.
  ASSERT_EQ(client_->read(buffer, 2, &got), kTlsSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "po");
  EXPECT_TRUE(client_->hasBufferedPlaintext());  // the rest waits inside the session
  ASSERT_EQ(client_->read(buffer, sizeof buffer, &got), kTlsSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "ng!");
  EXPECT_FALSE(client_->hasBufferedPlaintext());
  EXPECT_EQ(client_->read(buffer, sizeof buffer, &got), kTlsWouldBlock);
  EXPECT_EQ(got, 0u);
}

TEST_F(TlsSessionTest, WriteWithoutRoomBlocksAndResumes) {
  ASSERT_EQ(HandshakeUntilPause(), kTlsServerAuthCompleted);
  std::string payload(3000, 'x');
  // Far less than the 3000 bytes of payload, so the encrypted record cannot leave in one go.
  write_room_ = 100;
  size_t taken = 0;
  TlsStatus status = client_->write(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), &taken);
  EXPECT_EQ(status, kTlsWouldBlock);
  EXPECT_EQ(taken, 0u);
  write_room_ = SIZE_MAX;
  // The caller repeats the same data from the start because taken was 0. The comparison with what
  // the server reads shows that the part sent earlier is neither lost nor sent twice.
  status = client_->write(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), &taken);
  EXPECT_EQ(status, kTlsSuccess);
  EXPECT_EQ(taken, payload.size());
  EXPECT_EQ(ServerRead(), payload);
}

TEST_F(TlsSessionTest, FailuresMapToStatuses) {
  struct Row {
    const char* name;
    // Runs after the client's hello is out, so each row spoils the answer the second handshake
    // call waits for.
    std::function<void(TlsSessionTest&)> arrange;
    TlsStatus expected;
  };
  const Row rows[] = {
      {"garbage instead of a server hello",
       [](TlsSessionTest& t) {
         // The first byte, 'H', is not a TLS record type, so the client can reject this without a
         // complete record.
         std::string junk = "HTTP/1.1 400 Bad Request\r\n\r\n";
         t.to_client_.insert(t.to_client_.end(), junk.begin(), junk.end());
       },
       kTlsProtocolError},
      {"transport read failure", [](TlsSessionTest& t) { t.read_failure_ = true; }, kTlsClosedAbort},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh client per row, with empty queues and read_failure_ off again, keeps one row's
    // trouble out of the next.
    MakeClient();
    ASSERT_EQ(client_->handshake(), kTlsWouldBlock);
    row.arrange(*this);
    EXPECT_EQ(client_->handshake(), row.expected);
  }
}

TEST_F(TlsSessionTest, PeerCloseReadsAsGracefulClose) {
  ASSERT_EQ(HandshakeUntilPause(), kTlsServerAuthCompleted);
  ServerWrite("bye");
  // Only writes the closing alert to server_out_, behind the data record; the pump below delivers
  // it.
  SSL_shutdown(server_);
  PumpServer();
  uint8_t buffer[16];
  size_t got = 0;
  // Data sent before the alert must come out first: this read gives the 3 bytes, and only the next
  // one reports the close.
  ASSERT_EQ(client_->read(buffer, sizeof buffer, &got), kTlsSuccess);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(client_->read(buffer, sizeof buffer, &got), kTlsClosedGraceful);
  EXPECT_EQ(client_->close(), kTlsSuccess);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// An error some other work left on this thread's OpenSSL queue (a failed
// certificate load, say) must not turn a step that merely waits for bytes
// into a failure.
TEST_F(TlsSessionTest, StaleErrorsOnTheThreadDoNotFailAStep) {
  // Parsing a certificate from an empty BIO fails and leaves an error on the queue. ERR_peek_error
  // looks at it without removing it, so it is still there for the step under test.
  auto putStaleError = [] {
    BIO* empty = BIO_new_mem_buf("", 0);
    EXPECT_EQ(PEM_read_bio_X509(empty, nullptr, nullptr, nullptr), nullptr);
    BIO_free(empty);
    ASSERT_NE(ERR_peek_error(), 0u);
  };
  EXPECT_EQ(client_->handshake(), kTlsWouldBlock);
  PumpServer();
  ASSERT_EQ(HandshakeUntilPause(), kTlsServerAuthCompleted);
  // Past the handshake's tail and the server's tickets: only application
  // data is read from here on.
  ServerWrite("x");
  uint8_t buffer[16];
  size_t got = 0;
  ASSERT_EQ(client_->read(buffer, sizeof buffer, &got), kTlsSuccess);
  ASSERT_EQ(client_->read(buffer, sizeof buffer, &got), kTlsWouldBlock);

  // Three cases follow: a read with nothing to deliver, a read with data waiting, and a write.
  // Each gets its own stale error, since an earlier step may have emptied the queue.
  putStaleError();
  EXPECT_EQ(client_->read(buffer, sizeof buffer, &got), kTlsWouldBlock);
  ServerWrite("yz");
  // Placed after ServerWrite because the server uses the same thread's queue; nothing may run
  // between the stale error and the client's read.
  putStaleError();
  ASSERT_EQ(client_->read(buffer, sizeof buffer, &got), kTlsSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "yz");
  putStaleError();
  size_t taken = 0;
  EXPECT_EQ(client_->write(reinterpret_cast<const uint8_t*>("ping"), 4, &taken), kTlsSuccess);
  EXPECT_EQ(ServerRead(), "ping");
}

}  // namespace
}  // namespace platform
