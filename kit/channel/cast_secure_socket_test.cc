/*
 * Tests a TLS client socket that carries length-prefixed messages, over loopback, against peers
 * that range from a silent TCP listener to a real openssl server. A Recorder delegate turns the
 * socket's callbacks into strings, so a test can compare a connection's history in one assertion.
 * The fixture pumps the event loop for network events and moves the timers by hand with advance(),
 * which lets a timeout be bracketed closely. Connection tests follow one order: start a peer,
 * connect, pump until something is recorded or TCP is open, act, then check the events and the
 * state. An attempt that ends before TCP opens is recorded as "fail:", a later end as
 * "disconnect:".
 */
#include "kit/channel/cast_secure_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/base/testing/log_capture.h"
#include "tests/support/peer_process.h"
#include "kit/channel/testing/virtual_time.h"
#include "platform/security/testing/test_certificates.h"
#include "platform/security/trust.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Certificate validity is given as offsets in seconds from now, so a negative offset lies in the
// past.
constexpr long kHour = 3600;
constexpr long kDay = 86400;

// Two lowercase digits per byte, high half first: 0x1f gives index 1 and then index 15, so "1f".
// The peer plans carry their binary payloads in this form.
std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Builds the wire form of a message: a four-byte big-endian length that counts the body alone,
// then the body. A three-byte body starts with 00 00 00 03, and an empty one is just four zero
// bytes, still a complete frame.
Bytes Frame(const Bytes& body) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  Bytes out(4 + body.size());
  out[0] = static_cast<uint8_t>(n >> 24);
  out[1] = static_cast<uint8_t>(n >> 16);
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(n);
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

// A repeatable pattern that wraps at 256: seed 1 gives 1, 8, 15 and so on. Different seeds make
// swapped or shifted bodies compare unequal.
Bytes Body(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}


// A loopback listener the test holds itself: it completes TCP opens into its
// backlog and never says a word.
class SilentListener {
 public:
  explicit SilentListener(int backlog) {
    // Close-on-exec keeps this descriptor out of the peer programs a test may start.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, backlog);
    // The port in the address was zero, so bind let the kernel choose a free one. Reading the
    // address back is how the test learns which.
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() {
    for (int fd : clients_) ::close(fd);
    ::close(fd_);
  }
  // Fills the backlog with one blocking client: with a backlog of 0 the
  // next TCP open then waits for its SYN to be answered, which never happens.
  void fillBacklog() {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    // This returns without an accept, because the kernel completes the open into the backlog on
    // its own. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    clients_.push_back(c);
  }
  // Takes the oldest completed open off the backlog, reads what the client
  // sent (a close with unread bytes would reset the connection) and ends its
  // side: the client sees the end of the stream.
  void acceptAndEnd() {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(c, 0);
    clients_.push_back(c);
    pollfd p{c, POLLIN, 0};
    // This wait runs in real time, up to ten seconds, and does not pump the loop. The client's
    // bytes must already be on their way when the helper is called.
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    char buffer[4096];
    // Reads whatever has arrived and stops as soon as a read would block, so a client that keeps
    // its side open cannot hang the test.
    while (::recv(c, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    ::shutdown(c, SHUT_WR);
  }
  uint32_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint32_t port_ = 0;
  std::vector<int> clients_;
};

// A port nobody listens on: bound, then closed.
uint32_t ClosedPort() {
  // The port is copied into the return value before the destructor closes the listener.
  SilentListener listener(1);
  return listener.port();
}

// Callbacks are kept as "connect", "message", "fail:N" and "disconnect:N", where N is the error
// code, or "nil" for an end without an error. Each callback records first and runs its optional
// hook last, so a hook can disconnect, reconnect or drop the socket and the history still reads in
// the order things happened.
struct Recorder : LYRCastSecureSocketDelegate {
  void castSocketDidConnectWithPeerSecTrust(
      LYRCastSecureSocket& socket, const std::shared_ptr<platform::Trust>& peerTrust) override {
    events.push_back("connect");
    trust = peerTrust;
    if (onConnect) onConnect(socket);
  }
  void castSocketDidReceiveMessage(LYRCastSecureSocket& socket, const Bytes& message) override {
    events.push_back("message");
    messages.push_back(message);
    if (onMessage) onMessage(socket, message);
  }
  void castSocketDidFailToConnectWithError(LYRCastSecureSocket& socket,
                                           const std::shared_ptr<LYRError>& error) override {
    events.push_back("fail:" + (error ? std::to_string(error->code()) : std::string("nil")));
    if (onEnd) onEnd(socket);
  }
  void castSocketDidDisconnectWithError(LYRCastSecureSocket& socket,
                                        const std::shared_ptr<LYRError>& error) override {
    events.push_back("disconnect:" + (error ? std::to_string(error->code()) : std::string("nil")));
    if (onEnd) onEnd(socket);
  }
  // Searching backwards from position 0 makes this a prefix test. Pump conditions include it so
  // that a test waiting for messages stops early when the connection dies, rather than waiting for
  // messages that can no longer come.
  bool ended() const {
    for (const auto& e : events) {
      if (e.rfind("fail:", 0) == 0 || e.rfind("disconnect:", 0) == 0) return true;
    }
    return false;
  }
  std::string last() const { return events.empty() ? "" : events.back(); }

  std::vector<std::string> events;
  std::vector<Bytes> messages;
  // Kept so a test can compare the certificate the socket reports with the one the server was
  // given.
  std::shared_ptr<platform::Trust> trust;
  std::function<void(LYRCastSecureSocket&)> onConnect;
  std::function<void(LYRCastSecureSocket&, const Bytes&)> onMessage;
  std::function<void(LYRCastSecureSocket&)> onEnd;
};

// The loop runs on a manual clock: network events come as they come, timers
// fire only when the test moves time.
class CastSecureSocketTest : public VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    dir_ = platform::testing::MakeTempDirectory();
    // An empty system store unless a test puts an authority in it, so no
    // outcome depends on this machine's authorities.
    previous_store_ = platform::systemTrustStorePath();
    platform::testing::WriteTextFile(dir_ + "/store.pem", "");
    // The store path is a setting outside the fixture, which is why the old value is saved here
    // and put back in TearDown.
    platform::setSystemTrustStorePath(dir_ + "/store.pem");
    socket_ = LYRCastSecureSocket::create();
    socket_->setDelegate(recorder_);
  }
  void TearDown() override {
    // The socket goes before the base class tears down, the reverse of the order in SetUp.
    socket_.reset();
    platform::setSystemTrustStorePath(previous_store_);
    VirtualTimeTest::TearDown();
  }

  // Writes a certificate and key for a server valid from now + notBefore to
  // now + notAfter; returns {certificate path, key path}.
  std::pair<std::string, std::string> writeIdentity(const platform::testing::TestIdentity& id,
                                                    const std::string& name) {
    const std::string cert = dir_ + "/" + name + ".crt";
    const std::string key = dir_ + "/" + name + ".key";
    platform::testing::WriteTextFile(cert, id.certificatePem);
    platform::testing::WriteTextFile(key, id.privateKeyPem);
    return {cert, key};
  }
  // Valid from an hour ago until a day from now, which is inside the lifetime the socket accepts;
  // TrustOutcomes shows three days being refused.
  std::pair<std::string, std::string> shortLivedIdentity() {
    return writeIdentity(platform::testing::MakeSelfSigned("receiver", -kHour, kDay), "receiver");
  }

  // The scripted TLS peer with a short-lived self-signed certificate.
  std::unique_ptr<PeerProcess> startScriptedPeer(const std::vector<std::string>& plan) {
    // Each plan step becomes one line of a text file that the Python peer gets as its last
    // argument. The files are numbered, so a test that starts several peers does not reuse a plan
    // path. A port of 0 means the peer did not come up, and its output is then shown in the
    // failure.
    auto [cert, key] = shortLivedIdentity();
    std::string text;
    for (const auto& step : plan) text += step + "\n";
    const std::string planPath = dir_ + "/plan" + std::to_string(++plans_) + ".txt";
    platform::testing::WriteTextFile(planPath, text);
    auto peer = std::make_unique<PeerProcess>(
        std::vector<std::string>{BEAMTIDE_PYTHON, KIT_CHANNEL_TESTING_DIR "/tls_peer.py", cert,
                                 key, planPath},
        "PORT ");
    EXPECT_NE(peer->port(), 0u) << peer->output();
    return peer;
  }

  std::unique_ptr<PeerProcess> startOpensslServer(const std::string& cert, const std::string& key) {
    // The server is asked for port 0, so the system picks a free one. The last argument is the
    // text that stands before the chosen port in the server's output.
    auto peer = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0",
                                 "-cert", cert, "-key", key},
        "ACCEPT 127.0.0.1:");
    EXPECT_NE(peer->port(), 0u) << peer->output();
    return peer;
  }

  // Connects and waits for TLS-up (or the end of the attempt).
  bool connectAndWaitUp(uint32_t port) {
    // Needs a recorder with no events yet, as an old event would end the wait at once. Tests that
    // loop over several peers therefore install a new Recorder before each call. A refused
    // connectToHost returns false without adding a test failure, so callers wrap this in
    // ASSERT_TRUE.
    if (!socket_->connectToHost("127.0.0.1", port)) return false;
    pumpUntil([&] { return !recorder_->events.empty(); });
    if (recorder_->events == std::vector<std::string>{"connect"}) return true;
    ADD_FAILURE() << "TLS did not come up: " << recorder_->last();
    return false;
  }

  size_t messageCount() const { return recorder_->messages.size(); }

  std::string dir_;
  std::string previous_store_;
  int plans_ = 0;
  // Shared with the socket as its delegate. Tests replace it to start a new history, and must then
  // call setDelegate again.
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<LYRCastSecureSocket> socket_;
};

TEST(CastSecureSocketCreateTest, SizesAndTheIncomingLimit) {
  auto plain = LYRCastSecureSocket::create();
  EXPECT_EQ(plain->bufferSize(), 131072u);
  // The prefix shares the buffer with the body, so the largest body is 131072 - 4 = 131068 bytes.
  EXPECT_EQ(plain->maxMessageLength(), 131068u);
  EXPECT_EQ(plain->writeBufferAvailableBytes(), 131072u);
  EXPECT_EQ(plain->writeBufferPendingBytes(), 0u);
  EXPECT_EQ(plain->state(), kLYRCastSecureSocketStateIdle);

  auto small = LYRCastSecureSocket::create(100);
  // A requested size of 100 is raised to 4096, and the message limit follows the raised size: 4096
  // - 4 = 4092.
  EXPECT_EQ(small->bufferSize(), 4096u);
  EXPECT_EQ(small->maxMessageLength(), 4092u);
  // A limit the stream read ring could never hold would stall instead of fail.
  small->setMaxMessageLength(1u << 30);
  EXPECT_EQ(small->maxMessageLength(), 4092u);
  // Lowering the limit takes effect as given; only values above what the ring can hold are cut
  // back.
  small->setMaxMessageLength(10);
  EXPECT_EQ(small->maxMessageLength(), 10u);
}

// Without a connection both send forms and disconnect return false. No delegate is set here, so
// the return value is the only sign of the refusal.
TEST(CastSecureSocketCreateTest, IdleSocketRefusesSendsAndDisconnects) {
  auto socket = LYRCastSecureSocket::create();
  EXPECT_FALSE(socket->sendMessage(Bytes{1, 2, 3}));
  EXPECT_FALSE(socket->sendMessage(nullptr, 0));
  EXPECT_FALSE(socket->disconnect());
  EXPECT_FALSE(socket->connected());
  EXPECT_FALSE(socket->connectionPending());
}

// The receiver-certificate sequence against a real TLS server.
TEST_F(CastSecureSocketTest, TrustOutcomes) {
  namespace t = platform::testing;
  // This identity issues the receiver certificate in two of the cases. Whether it is also in the
  // system store is what separates their outcomes.
  const auto authority = t::MakeSelfSigned("system authority", -kDay, 30 * kDay, true);
  platform::testing::WriteTextFile(dir_ + "/authority.pem", authority.certificatePem);
  // The accepted certificates are short-lived ones that the system does not trust, so a
  // certificate from a known authority is refused. One day ahead passes, while three days ahead,
  // or already expired, ends with code 3. Both kinds of refusal share that code, so the log text
  // shows which check fired, and it has to match the socket's own wording letter for letter.
  struct Case {
    const char* name;
    t::TestIdentity identity;
    bool authorityInStore;
    const char* expected;  // last delegate event
    const char* log;       // a line the outcome must log
  } cases[] = {
      {"short-lived self-signed", t::MakeSelfSigned("receiver", -kHour, kDay), false, "connect",
       nullptr},
      {"self-signed valid past two days", t::MakeSelfSigned("receiver", -kHour, 3 * kDay), false,
       "disconnect:3", "Peer trust certificate invalid; disconnecting"},
      {"short-lived from an authority the system trusts",
       t::MakeIssued(authority, "receiver", -kHour, kDay), true, "disconnect:3",
       "Peer trust cerificate invalid, disconnecting"},
      {"short-lived from an authority the system does not know",
       t::MakeIssued(authority, "receiver", -kHour, kDay), false, "connect", nullptr},
      {"expired self-signed", t::MakeSelfSigned("receiver", -3 * kDay, -kDay), false,
       "disconnect:3", "Peer trust certificate invalid; disconnecting"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // The store is switched before the connection starts, so the trust check of this case sees it.
    platform::setSystemTrustStorePath(dir_ +
                                      (c.authorityInStore ? "/authority.pem" : "/store.pem"));
    auto [cert, key] = writeIdentity(c.identity, "case");
    auto server = startOpensslServer(cert, key);
    // The recorder is new but the socket is the same one, so each case after the first also shows
    // that a finished connection leaves the socket fit for another.
    recorder_ = std::make_shared<Recorder>();
    socket_->setDelegate(recorder_);
    ASSERT_TRUE(socket_->connectToHost("127.0.0.1", server->port()));
    ASSERT_TRUE(pumpUntil([&] { return !recorder_->events.empty(); }));
    EXPECT_EQ(recorder_->last(), c.expected) << log.joined();
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << log.joined();
    }
    if (std::string(c.expected) == "connect") {
      // A refused certificate has already ended the connection. An accepted one is still up and
      // has to be closed here, so that the next case starts from idle.
      ASSERT_TRUE(recorder_->trust);
      EXPECT_EQ(recorder_->trust->certificateData(0), c.identity.certificateDer);
      EXPECT_TRUE(socket_->connected());
      EXPECT_TRUE(socket_->disconnect());
      // No pumping is needed: with nothing left to send, disconnect reports the end before it
      // returns.
      EXPECT_EQ(recorder_->last(), "disconnect:nil");
    }
    EXPECT_EQ(socket_->state(), kLYRCastSecureSocketStateIdle);
  }
}

TEST_F(CastSecureSocketTest, RefusedPortFailsToConnectWithNetworkError) {
  ASSERT_TRUE(socket_->connectToHost("127.0.0.1", ClosedPort()));
  // The attempt is pending once the call returns, and the refusal is reported later from the loop.
  EXPECT_TRUE(socket_->connectionPending());
  EXPECT_FALSE(socket_->connectToHost("127.0.0.1", ClosedPort())) << "only from idle";
  ASSERT_TRUE(pumpUntil([&] { return recorder_->ended(); }));
  // TCP never opened, so the end is a "fail" with code 1 and no "connect" comes before it.
  EXPECT_EQ(recorder_->events, std::vector<std::string>{"fail:1"});
  EXPECT_EQ(socket_->state(), kLYRCastSecureSocketStateIdle);
}

TEST_F(CastSecureSocketTest, NonNumericHostFailsToConnect) {
  // A host name is accepted by the call and fails later through the delegate, so the caller sees
  // the same path as for a refused port.
  ASSERT_TRUE(socket_->connectToHost("receiver.invalid", 8009));
  ASSERT_TRUE(pumpUntil([&] { return recorder_->ended(); }));
  EXPECT_EQ(recorder_->events, std::vector<std::string>{"fail:1"});
}

TEST_F(CastSecureSocketTest, TcpOpenThatNeverCompletesTimesOutAfterAtLeastOneSecond) {
  // A backlog of 0 that is already filled leaves the next open unanswered, so only the timer can
  // end the attempt.
  SilentListener listener(0);
  listener.fillBacklog();
  // The requested 0.2 seconds is raised to one second: nothing has happened at 0.9, and the
  // failure is there at 1.1.
  ASSERT_TRUE(socket_->connectToHost("127.0.0.1", listener.port(), 0.2));
  // Nothing is queued for later while TCP is still opening; the send is simply refused.
  EXPECT_FALSE(socket_->sendMessage(Bytes{1}));
  advance(0.9);
  EXPECT_TRUE(recorder_->events.empty());
  EXPECT_TRUE(socket_->connectionPending());
  advance(0.2);
  EXPECT_EQ(recorder_->events, std::vector<std::string>{"fail:2"});
  EXPECT_EQ(socket_->state(), kLYRCastSecureSocketStateIdle);
}

TEST_F(CastSecureSocketTest, PeerThatNeverAnswersTheHandshakeTimesOut) {
  LogCapture log;
  // With room in the backlog the TCP open completes, and the silence starts at the TLS handshake.
  SilentListener listener(4);
  ASSERT_TRUE(socket_->connectToHost("127.0.0.1", listener.port()));
  // connected() turns true when TCP opens, before TLS is up, so it marks the start of the
  // handshake wait. No "connect" event has been recorded at this point.
  ASSERT_TRUE(pumpUntil([&] { return socket_->connected(); }));
  // The two steps bracket a limit of five seconds, with silence at 4.9 and the end by 5.1. As TCP
  // was open, the timeout arrives as "disconnect:2" and not as "fail:2".
  advance(4.9);
  EXPECT_TRUE(recorder_->events.empty());
  advance(0.2);
  EXPECT_EQ(recorder_->events, std::vector<std::string>{"disconnect:2"});
  EXPECT_TRUE(log.contains("TLS handshake timed out; disconnecting"));
}

// The stream write ring fills while the handshake has not finished, so its
// room is exact.
TEST_F(CastSecureSocketTest, SendNeedsRoomForTheBodyAndItsPrefix) {
  socket_ = LYRCastSecureSocket::create(4096);
  socket_->setDelegate(recorder_);
  SilentListener listener(4);
  ASSERT_TRUE(socket_->connectToHost("127.0.0.1", listener.port()));
  ASSERT_TRUE(pumpUntil([&] { return socket_->connected(); }));
  // The body is 3992 bytes and its prefix 4, so 3996 of the 4096 bytes are taken and 100 remain.
  ASSERT_TRUE(socket_->sendMessage(Body(4096 - 4 - 100, 1)));
  EXPECT_EQ(socket_->writeBufferAvailableBytes(), 100u);
  // 97 + 4 = 101 bytes is one too many, although the body alone would fit. The 96-byte body below
  // comes to exactly 100 and fills the ring.
  EXPECT_FALSE(socket_->sendMessage(Body(97, 2)));
  EXPECT_EQ(socket_->writeBufferAvailableBytes(), 100u) << "nothing of a refused frame is queued";
  EXPECT_TRUE(socket_->sendMessage(Body(96, 3)));
  EXPECT_EQ(socket_->writeBufferAvailableBytes(), 0u);
  EXPECT_EQ(socket_->writeBufferPendingBytes(), 4096u);
}

TEST_F(CastSecureSocketTest, DisconnectWaitsForPendingBytesUntilTheDrainTimer) {
  SilentListener listener(4);
  ASSERT_TRUE(socket_->connectToHost("127.0.0.1", listener.port()));
  ASSERT_TRUE(pumpUntil([&] { return socket_->connected(); }));
  // Ten bytes with the prefix. They cannot leave, because the listener never answers the
  // handshake, so the drain can end only by its timer.
  ASSERT_TRUE(socket_->sendMessage(Body(6, 1)));
  EXPECT_TRUE(socket_->disconnect());
  EXPECT_EQ(socket_->state(), kLYRCastSecureSocketStateDisconnecting);
  EXPECT_FALSE(socket_->sendMessage(Body(1, 1)));
  // The repeated call must not restart the drain timer: the end still comes three seconds after
  // the first one, between 2.9 and 3.1.
  EXPECT_TRUE(socket_->disconnect()) << "a second disconnect changes nothing";
  advance(2.9);
  EXPECT_TRUE(recorder_->events.empty());
  advance(0.2);
  // Running out of drain time is not reported as an error; the end the caller asked for carries
  // "nil".
  EXPECT_EQ(recorder_->events, std::vector<std::string>{"disconnect:nil"});
}

TEST_F(CastSecureSocketTest, EndOfStreamWhileDrainingIsLeftToTheDrain) {
  LogCapture log;
  SilentListener listener(4);
  ASSERT_TRUE(socket_->connectToHost("127.0.0.1", listener.port()));
  ASSERT_TRUE(pumpUntil([&] { return socket_->connected(); }));
  ASSERT_TRUE(socket_->sendMessage(Body(6, 1)));
  ASSERT_TRUE(socket_->disconnect());
  // The listener reads the client's opening bytes and then ends its side. Outside a drain, an end
  // of stream is reported as "disconnect:1".
  listener.acceptAndEnd();
  // No event is expected here, so the log line is the only sign that the socket has seen the end
  // of the stream.
  ASSERT_TRUE(pumpUntil([&] { return log.contains("stream EOF"); }));
  EXPECT_TRUE(recorder_->events.empty());
  EXPECT_EQ(socket_->state(), kLYRCastSecureSocketStateDisconnecting);
  advance(3.1);
  EXPECT_EQ(recorder_->events, std::vector<std::string>{"disconnect:nil"});
}

TEST_F(CastSecureSocketTest, DisconnectWithAnErrorDoesNotWait) {
  SilentListener listener(4);
  ASSERT_TRUE(socket_->connectToHost("127.0.0.1", listener.port()));
  ASSERT_TRUE(pumpUntil([&] { return socket_->connected(); }));
  ASSERT_TRUE(socket_->sendMessage(Body(6, 1)));
  // The pending bytes are given up, and the delegate hears the end inside this call, as nothing is
  // pumped before the check. The code given here, a timeout, comes back as 2.
  EXPECT_TRUE(socket_->disconnectWithError(LYRError::create(kLYRErrorCodeTimeout)));
  EXPECT_EQ(recorder_->events, std::vector<std::string>{"disconnect:2"});
}

TEST_F(CastSecureSocketTest, FramesRoundTripThroughAnEchoPeer) {
  auto peer = startScriptedPeer({"echo"});
  // Thirty seconds pass next, well beyond the five-second handshake limit seen above.
  ASSERT_TRUE(connectAndWaitUp(peer->port()));
  // Neither the connect nor the handshake timer outlives TLS-up.
  advance(30);
  ASSERT_TRUE(socket_->connected());
  // Sizes around the TLS record size and past the TLS rings, the empty body
  // and the largest body a default socket takes.
  const std::vector<size_t> sizes = {0, 1, 100, 16384, 16385, 70000, 131068, 0, 5};
  std::vector<Bytes> sent;
  for (size_t i = 0; i < sizes.size(); ++i) {
    sent.push_back(Body(sizes[i], static_cast<uint8_t>(i)));
    // One frame at a time when the write ring is short of room.
    ASSERT_TRUE(pumpUntil([&] {
      // For the 131068-byte body this asks for 131072 free bytes, the whole ring, so the loop has
      // to run until the earlier frames have left it.
      return socket_->writeBufferAvailableBytes() >= sizes[i] + 4;
    }));
    ASSERT_TRUE(socket_->sendMessage(sent.back())) << "frame " << i;
  }
  ASSERT_TRUE(pumpUntil([&] { return messageCount() == sent.size() || recorder_->ended(); }));
  ASSERT_EQ(recorder_->messages.size(), sent.size()) << recorder_->last();
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(recorder_->messages[i], sent[i]) << i;
  // An echo proves its bytes were sent, so once the last one is back nothing may still be counted
  // as pending.
  EXPECT_EQ(socket_->writeBufferPendingBytes(), 0u);
}

// Incoming frames cut into TLS records at various points.
TEST_F(CastSecureSocketTest, IncomingFramesAreDeliveredWholeAndInOrder) {
  // The empty bodies sit between others to show that a bare prefix counts as a message of its own.
  // The 131068-byte one is the most a default socket takes.
  std::vector<Bytes> bodies = {Body(10, 1), Body(0, 0), Body(300, 2), Body(0, 0),
                               Body(40000, 3), Body(1, 4), Body(131068, 5), Body(7, 6)};
  Bytes stream;
  for (const auto& b : bodies) {
    Bytes f = Frame(b);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // Turns the stream into a plan of pieces. The seed is fixed, so a failing split can be run again
  // with the same cuts.
  auto chunked = [&](uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::string> plan;
    size_t at = 0;
    // One draw in four may be up to 20000 bytes and the rest at most 9. The average is then around
    // 2500, so about 70 steps cover the 171418 bytes of the stream.
    while (at < stream.size()) {
      // Mostly short cuts, so prefixes and bodies split everywhere.
      size_t n = std::uniform_int_distribution<size_t>(1, random() % 4 == 0 ? 20000 : 9)(random);
      // The last piece is cut to what remains, so the iterators below stay inside the stream.
      n = std::min(n, stream.size() - at);
      plan.push_back("tls " + Hex(Bytes(stream.begin() + at, stream.begin() + at + n)));
      at += n;
    }
    return plan;
  };
  struct Case {
    std::string name;
    std::vector<std::string> plan;
  } cases[] = {
      {"all frames in one write", {"tls " + Hex(stream)}},
      {"split at seeded points, seed 1", chunked(1)},
      {"split at seeded points, seed 2", chunked(2)},
      {"split at seeded points, seed 3", chunked(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = startScriptedPeer(c.plan);
    recorder_ = std::make_shared<Recorder>();
    socket_->setDelegate(recorder_);
    ASSERT_TRUE(connectAndWaitUp(peer->port()));
    ASSERT_TRUE(pumpUntil([&] { return messageCount() == bodies.size() || recorder_->ended(); }));
    ASSERT_EQ(recorder_->messages.size(), bodies.size()) << recorder_->last();
    for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(recorder_->messages[i], bodies[i]) << i;
    // The next case uses the same socket, and connectToHost is accepted only from idle.
    socket_->disconnect();
  }
}

// A small stream read ring fills with frames the session already decrypted:
// the rest must come out without any further network event.
TEST_F(CastSecureSocketTest, SmallReadRingDrainsTheSessionAfterTakingFramesOut) {
  socket_ = LYRCastSecureSocket::create(4096);
  socket_->setDelegate(recorder_);
  Bytes stream;
  std::vector<Bytes> bodies;
  // The forty frames come to 40940 bytes with their prefixes, about ten times the 4096-byte ring.
  // One TLS record can hold up to 16384 bytes, so a single network event can leave several ring
  // loads waiting in the session.
  for (int i = 0; i < 40; ++i) {
    bodies.push_back(Body(1000 + i, static_cast<uint8_t>(i)));
    Bytes f = Frame(bodies.back());
    stream.insert(stream.end(), f.begin(), f.end());
  }
  auto peer = startScriptedPeer({"tls " + Hex(stream)});
  ASSERT_TRUE(connectAndWaitUp(peer->port()));
  ASSERT_TRUE(pumpUntil([&] { return messageCount() == bodies.size() || recorder_->ended(); }));
  ASSERT_EQ(recorder_->messages.size(), bodies.size()) << recorder_->last();
  EXPECT_EQ(recorder_->messages.back(), bodies.back());
}

// The peer acts once the socket has sent a frame, so TLS-up is reported
// first. A frame taken out in the same pass as the fault is dropped with the
// connection; one that arrived before the peer closed is delivered.
TEST_F(CastSecureSocketTest, HostileOrVanishingPeersEndTheConnection) {
  // The message count is left open where a good frame comes just before the fault: it is delivered
  // or dropped depending on whether both were read in the same pass. The default limit is 131068,
  // or 0x1fffc, so the prefix 0001fffd is one above it. A prefix too large is refused on its own,
  // without waiting for the body.
  struct Case {
    const char* name;
    std::vector<std::string> plan;
    std::optional<size_t> messages;
    const char* log;
  } cases[] = {
      {"length prefix one past the limit",
       {"recv", "tls " + Hex(Frame(Body(3, 1))) + "0001fffd" + Hex(Body(100, 1))}, std::nullopt,
       "message too large: 131069"},
      {"largest length prefix", {"recv", "tls ffffffff00"}, 0, "message too large: 4294967295"},
      {"bytes outside TLS after the handshake",
       {"recv", "tls " + Hex(Frame(Body(3, 1))), "raw 676172626167650a", "hold"},
       std::nullopt,
       "Error reading from SSL buffer to stream buffer"},
      {"peer closes", {"recv", "tls " + Hex(Frame(Body(3, 1))), "close"}, 1, "stream EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = startScriptedPeer(c.plan);
    recorder_ = std::make_shared<Recorder>();
    socket_->setDelegate(recorder_);
    ASSERT_TRUE(connectAndWaitUp(peer->port()));
    // Started after TLS is up, so the captured lines belong to the fault and not to the handshake.
    LogCapture log;
    ASSERT_TRUE(socket_->sendMessage(Body(2, 2)));
    ASSERT_TRUE(pumpUntil([&] { return recorder_->ended(); })) << log.joined();
    // These endings share code 1, which is why the log text is checked as well.
    EXPECT_EQ(recorder_->last(), "disconnect:1") << log.joined();
    if (c.messages) {
      EXPECT_EQ(recorder_->messages.size(), *c.messages);
    }
    EXPECT_TRUE(log.contains(c.log)) << log.joined();
    EXPECT_EQ(socket_->state(), kLYRCastSecureSocketStateIdle);
  }
}

TEST_F(CastSecureSocketTest, HandshakeWithSomethingThatIsNotTlsFails) {
  LogCapture log;
  // A small inline server accepts one connection and answers in plain HTTP. It then blocks on its
  // standard input, so the connection is not closed and the bad bytes alone end the handshake.
  auto peer = std::make_unique<PeerProcess>(
      std::vector<std::string>{BEAMTIDE_PYTHON, "-c",
                               "import socket,sys\n"
                               "l=socket.socket();l.bind(('127.0.0.1',0));l.listen(1)\n"
                               "print('PORT %d'%l.getsockname()[1],flush=True)\n"
                               "c,_=l.accept();c.sendall(b'HTTP/1.1 400 Bad Request\\r\\n\\r\\n')\n"
                               "sys.stdin.read()\n"},
      "PORT ");
  ASSERT_TRUE(socket_->connectToHost("127.0.0.1", peer->port()));
  ASSERT_TRUE(pumpUntil([&] { return recorder_->ended(); }));
  // The end is reported as code 3, which keeps an invalid answer apart from no answer at all,
  // reported as 2.
  EXPECT_EQ(recorder_->events, std::vector<std::string>{"disconnect:3"});
  EXPECT_TRUE(log.contains("handshake failed with status")) << log.joined();
}

// A disconnect from inside a delivery: frames already taken out for the
// ended connection are not delivered after its end was reported.
TEST_F(CastSecureSocketTest, NothingOfAnEndedConnectionArrivesAfterItsEnd) {
  // Both frames go out in one step, so the second can already be taken out of the stream when the
  // first is delivered.
  Bytes two = Frame(Body(5, 1));
  Bytes second = Frame(Body(6, 2));
  two.insert(two.end(), second.begin(), second.end());
  auto peer = startScriptedPeer({"tls " + Hex(two)});
  // Nothing is waiting to be sent, so this disconnect finishes while the delivery of the first
  // message is still running.
  recorder_->onMessage = [](LYRCastSecureSocket& socket, const Bytes&) { socket.disconnect(); };
  ASSERT_TRUE(connectAndWaitUp(peer->port()));
  ASSERT_TRUE(pumpUntil([&] { return recorder_->ended(); }));
  // The extra turns give a late second message the chance to show up before the history is
  // compared.
  for (int i = 0; i < 20; ++i) loop().runOnce();
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"connect", "message", "disconnect:nil"}));
}

TEST_F(CastSecureSocketTest, ReconnectFromInsideTheEndCallback) {
  auto peer = startScriptedPeer({"tls " + Hex(Frame(Body(4, 9))), "close"});
  int ends = 0;
  recorder_->onEnd = [&](LYRCastSecureSocket& socket) {
    // Only the first end reconnects, otherwise the test would never finish. The call succeeds only
    // if the socket is already idle when it reports the end, and the end handling must then leave
    // the new attempt alone.
    if (++ends == 1) {
      EXPECT_TRUE(socket.connectToHost("127.0.0.1", peer->port()));
    }
  };
  ASSERT_TRUE(socket_->connectToHost("127.0.0.1", peer->port()));
  ASSERT_TRUE(pumpUntil([&] { return ends == 2; }));
  // The second connection gives the same three events as the first, with nothing left over from
  // the one before.
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"connect", "message", "disconnect:1",
                                                         "connect", "message", "disconnect:1"}));
}

TEST_F(CastSecureSocketTest, OwnerDropsTheSocketInsideItsCallbacks) {
  // Each case lets go of the socket in a different callback, while the socket's own code is still
  // on the stack below it.
  struct Case {
    const char* name;
    std::vector<std::string> plan;
    std::string dropAt;
  } cases[] = {
      {"in the connect callback", {"hold"}, "connect"},
      {"in a message callback",
       {"tls " + Hex(Frame(Body(1, 1))) + Hex(Frame(Body(2, 2)))},
       "message"},
      {"in the disconnect callback", {"close"}, "end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = startScriptedPeer(c.plan);
    recorder_ = std::make_shared<Recorder>();
    // The previous case destroyed its socket, so each one needs a new socket as well as a new
    // recorder.
    socket_ = LYRCastSecureSocket::create();
    socket_->setDelegate(recorder_);
    auto drop = [this](LYRCastSecureSocket&) { socket_.reset(); };
    if (c.dropAt == "connect") recorder_->onConnect = drop;
    if (c.dropAt == "message") {
      // The message hook has another signature, hence the wrapper. It holds drop by reference,
      // which is fine because the socket is gone before drop goes out of scope.
      recorder_->onMessage = [&](LYRCastSecureSocket& s, const Bytes&) { drop(s); };
    }
    if (c.dropAt == "end") recorder_->onEnd = drop;
    ASSERT_TRUE(socket_->connectToHost("127.0.0.1", peer->port()));
    ASSERT_TRUE(pumpUntil([&] { return !socket_; }));
    // Work the loop still holds for the destroyed socket gets its chance to run here.
    for (int i = 0; i < 20; ++i) loop().runOnce();
    // A destroyed socket reports nothing, not even its own end.
    EXPECT_EQ(recorder_->last(), c.dropAt == "end" ? "disconnect:1" : c.dropAt);
  }
}

TEST_F(CastSecureSocketTest, DestroyingAConnectingSocketCancelsItsTimer) {
  SilentListener listener(0);
  // The filled backlog keeps the attempt waiting for TCP, so its timer is still armed when the
  // socket is destroyed.
  listener.fillBacklog();
  ASSERT_TRUE(socket_->connectToHost("127.0.0.1", listener.port()));
  socket_.reset();
  advance(10);
  EXPECT_TRUE(recorder_->events.empty());
}

}  // namespace
