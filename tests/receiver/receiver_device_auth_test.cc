// The kit's own device-authentication channel, with the build's built-in
// anchors, judges the stand-in receiver's replies over a real TLS connection:
// the receiver's normal chain passes, and each authentication fault fails at
// the check it was made for.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit/channel/cast_message_codec.h"
#include "kit/channel/device.h"
#include "kit/channel/device_auth_channel.h"
#include "kit/channel/testing/fake_channel_host.h"
#include "kit/base/testing/log_capture.h"
#include "platform/security/trust.h"
#include "tests/receiver/receiver_harness.h"

namespace {

using beamtide::testing::ReceiverHarness;
using beamtide::testing::ReceiverOptions;

// A blocking TLS client that takes any certificate, like the sender's socket
// before device authentication.
class TlsClient {
 public:
  // SSL_set_fd leaves the descriptor owned by the caller, so SSL_free does not close it and it is
  // closed here. Each check lets a connect() that failed halfway be cleaned up too.
  ~TlsClient() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
  }

  // Takes a dotted IPv4 address only; a host name fails in inet_pton because nothing is resolved.
  // Call it once per object: a second call would overwrite the handles the destructor frees.
  bool connect(const std::string& host, uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (fd_ < 0 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return false;
    }
    // Bounds each receive, not a whole frame: every arriving piece starts another 10 seconds. It
    // is set before SSL_connect, so the handshake's reads are bounded as well.
    timeval timeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ctx_ = SSL_CTX_new(TLS_client_method());
    // The handshake has to succeed whatever certificate is presented, because the judgement under
    // test belongs to the device-authentication channel.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    return SSL_connect(ssl_) == 1;
  }

  // The peer's certificates, leaf first, as DER.
  std::vector<std::vector<uint8_t>> peerChain() const {
    std::vector<std::vector<uint8_t>> chain;
    // The returned stack belongs to the SSL object and must not be freed here. It is null when the
    // peer sent no certificates, which gives an empty chain.
    STACK_OF(X509)* certificates = SSL_get_peer_cert_chain(ssl_);
    for (int i = 0; certificates && i < sk_X509_num(certificates); ++i) {
      unsigned char* der = nullptr;
      // With a null `der`, i2d_X509 allocates the buffer itself, hence the OPENSSL_free in each
      // round.
      int length = i2d_X509(sk_X509_value(certificates, i), &der);
      if (length > 0) chain.emplace_back(der, der + length);
      OPENSSL_free(der);
    }
    return chain;
  }

  bool sendFrame(const std::vector<uint8_t>& body) {
    // The length prefix is four bytes, most significant first, and counts the body only: a body of
    // 300 bytes starts with 00 00 01 2C. readFrame() undoes the same layout.
    std::vector<uint8_t> frame = {static_cast<uint8_t>(body.size() >> 24),
                                  static_cast<uint8_t>(body.size() >> 16),
                                  static_cast<uint8_t>(body.size() >> 8),
                                  static_cast<uint8_t>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    return SSL_write(ssl_, frame.data(), static_cast<int>(frame.size())) ==
           static_cast<int>(frame.size());
  }

  // One frame body; nullopt at the end of the connection or after the
  // read time-out.
  std::optional<std::vector<uint8_t>> readFrame() {
    uint8_t header[4];
    if (!readExactly(header, 4)) return std::nullopt;
    // The bytes are widened before shifting, since a header byte of 0x80 or more shifted by 24
    // would not fit in an int.
    size_t length = (size_t{header[0]} << 24) | (size_t{header[1]} << 16) |
                    (size_t{header[2]} << 8) | header[3];
    // Checked before the body is allocated, so a garbled header cannot demand gigabytes. Exactly 1
    // MiB still passes.
    if (length > (1u << 20)) return std::nullopt;
    std::vector<uint8_t> body(length);
    // A zero length is a valid frame and yields an empty vector, distinct from nullopt.
    if (length && !readExactly(body.data(), length)) return std::nullopt;
    return body;
  }

 private:
  bool readExactly(uint8_t* out, size_t count) {
    while (count > 0) {
      // SSL_read may return less than asked for, for example at the end of a TLS record, so the
      // loop continues until `count` bytes are in.
      int n = SSL_read(ssl_, out, static_cast<int>(count));
      if (n <= 0) return false;
      out += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

// Keeps every callback in order as text. Comparing the whole list then also catches a second
// report or a missing one, not just a wrong verdict.
struct Outcome : LYRDeviceAuthChannelDelegate {
  void deviceAuthChannelDidAuthenticate(LYRDeviceAuthChannel&) override {
    reports.push_back("authenticated");
  }
  void deviceAuthChannelDidFailToAuthenticateWithError(
      LYRDeviceAuthChannel&, const std::shared_ptr<LYRError>& error) override {
    reports.push_back("failed " + std::to_string(error->code()));
  }
  std::vector<std::string> reports;
};

TEST(ReceiverDeviceAuthTest, KitChannelJudgesEachReply) {
  // The capability mark appears twice with the same fault: with capabilities 0 it must pass and
  // with 1 it must fail, so the verdict has to depend on the device and not on the mark alone.
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    int64_t capabilities;
    const char* log_line;  // nullptr: authenticates
  } cases[] = {
      {"chain through an intermediate to anchor 1", {}, LYRDevice::kCapabilityVideoOut, nullptr},
      {"device issued by anchor 1 directly", {"auth-no-intermediate"}, 1, nullptr},
      {"audio-only mark, receiver without video", {"auth-capability-mark"}, 0, nullptr},
      {"audio-only mark, receiver with video", {"auth-capability-mark"}, 1,
       "Video capability check failed"},
      {"error record", {"auth-error"}, 1, "Device auth receiver error message Error="},
      {"garbage", {"auth-garbage"}, 1, "Invalid message data: "},
      {"unknown authority", {"auth-unknown-authority"}, 1, "Device cert is not trusted"},
      {"expired device certificate", {"auth-expired"}, 1, "Device cert is not trusted"},
      {"signature over another certificate", {"auth-wrong-signature"}, 1,
       "Response signature check failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverOptions options;
    options.faults = c.faults;
    std::string error;
    // Each case gets its own receiver, so faults and record logs do not carry over and the exact
    // record counts below hold.
    auto receiver = ReceiverHarness::start(options, &error);
    ASSERT_TRUE(receiver) << error;
    TlsClient client;
    ASSERT_TRUE(client.connect(receiver->host(), receiver->port()));

    LogCapture log;
    auto device = LYRDevice::create(receiver->host(), receiver->port());
    device->setCapabilities(c.capabilities);
    // The channel never touches the socket. The fake host collects what it sends, and the test
    // carries that over the TLS client and hands the reply back.
    auto host = std::make_shared<FakeChannelHost>();
    auto outcome = std::make_shared<Outcome>();
    auto channel = LYRDeviceAuthChannel::create(device);
    channel->setDeviceManager(host);
    channel->setDelegate(outcome);
    channel->connect();
    // The chain must come from this very connection, as the receiver's reply is judged against the
    // certificate presented on it.
    channel->sendChallengeWithPeerSecTrust(platform::Trust::create(client.peerChain()));
    ASSERT_EQ(host->sent.size(), 1u);

    const std::string source = "sender-0";
    ASSERT_TRUE(client.sendFrame(LYREncodeCastMessage(LYRBuildCastMessage(
        source, host->sent[0].protocol_namespace, host->sent[0].destination, std::nullopt,
        host->sent[0].binary))));
    std::optional<LYRPBCastMessage> reply;
    // Frames of other namespaces and bodies that do not decode are skipped. The loop ends with a
    // failure once readFrame() gives nullopt.
    while (!reply) {
      auto body = client.readFrame();
      ASSERT_TRUE(body) << "no reply to the challenge";
      reply = LYRDecodeCastMessage(body->data(), body->size());
      if (reply && reply->namespace_() != LYRDeviceAuthChannel::kNamespace) reply.reset();
    }
    EXPECT_EQ(reply->destination_id(), source);
    // The reports are compared right after this call, so the channel has to deliver its verdict
    // before it returns.
    channel->receiveMessage(*reply);

    if (c.log_line) {
      // The failing cases all report code 3, so only the log line shows which check rejected the
      // reply.
      EXPECT_EQ(outcome->reports, std::vector<std::string>{"failed 3"});
      EXPECT_TRUE(log.contains(c.log_line)) << log.joined();
    } else {
      EXPECT_EQ(outcome->reports, std::vector<std::string>{"authenticated"}) << log.joined();
    }
    // The record log holds the challenge as sent and the reply as received.
    auto records = receiver->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sourceId, source);
    EXPECT_EQ(records[0].destinationId, "receiver-0");
    EXPECT_EQ(records[0].payloadBinary, (std::vector<uint8_t>{0x0A, 0x00}));
    auto sent = receiver->sentRecords();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payloadBinary, std::vector<uint8_t>(reply->payload_binary().begin(),
                                                          reply->payload_binary().end()));
  }
}

}  // namespace
