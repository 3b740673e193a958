/*
 * Drives ReceiverHarness from the sender's side, over plain sockets, OpenSSL and hand-built media
 * packets. The tests start their own receivers, so they share no state, and start() reports
 * failure as an empty result plus a text in error. Connect opens the sockets for both the TLS port
 * and the media port, and OnePacketFrame builds the datagram whose feedback, statistics and output
 * file the media test then compares. An ASSERT leaves the test at once, so it guards values that
 * later lines depend on.
 */
#include "tests/receiver/receiver_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

namespace {

using beamtide::testing::ReceiverHarness;

// A blocking connected socket (TCP, or UDP as the sender's media socket)
// to the receiver; -1 on failure.
int Connect(int type, const std::string& host, uint16_t port, bool inheritable = false) {
  int fd = socket(AF_INET, type | (inheritable ? 0 : SOCK_CLOEXEC), 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // For UDP, connect sends nothing; it fixes the peer, so plain send and recv work and datagrams
  // from other addresses are dropped.
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  // Whole seconds only: 2500 would become 2. With the limit set, a silent receiver makes recv
  // return -1 instead of hanging the test.
  timeval timeout{ReceiverHarness::kWaitLimit.count() / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

TEST(ReceiverHarnessTest, StartsCompletesTlsAndStops) {
  std::string error;
  auto receiver = ReceiverHarness::start({}, &error);
  ASSERT_TRUE(receiver) << error;
  ASSERT_NE(receiver->port(), 0);

  int fd = Connect(SOCK_STREAM, receiver->host(), receiver->port());
  ASSERT_GE(fd, 0);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  // The certificate is self-signed, so verification would fail the handshake before the test could
  // look at it.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  EXPECT_EQ(SSL_connect(ssl), 1) << ERR_error_string(ERR_get_error(), nullptr);

  // A fresh self-signed certificate that lives less than two days.
  X509* peer = SSL_get1_peer_certificate(ssl);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(peer), X509_get_issuer_name(peer)), 0);
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(peer), X509_get0_notAfter(peer)),
            1);
  // One day and 86399 seconds gives 172799 and passes; exactly two days gives 172800 and fails.
  EXPECT_LT(days * 86400L + seconds, 48L * 3600);
  // The get1 call took a reference of its own, which SSL_free does not release.
  X509_free(peer);

  SSL_shutdown(ssl);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);

  auto status = receiver->command({{"op", "status"}});
  EXPECT_TRUE(status.value("ok", false)) << status.dump();
  EXPECT_EQ(status["status"]["applications"][0]["appId"], "E8C28D3C");
  EXPECT_TRUE(receiver->stop());
  EXPECT_TRUE(receiver->stop());  // idempotent
}

// A receiver started later must not hold the test's sockets: the test's
// connection to an earlier receiver ends when the test closes it.
TEST(ReceiverHarnessTest, LaterReceiverHoldsNoneOfTheTestsSockets) {
  std::string error;
  auto first = ReceiverHarness::start({}, &error);
  ASSERT_TRUE(first) << error;
  // The socket is made without close-on-exec on purpose: with the flag, exec would close it anyway
  // and the test could not show that the harness keeps it from the second receiver.
  int fd = Connect(SOCK_STREAM, first->host(), first->port(), /*inheritable=*/true);
  ASSERT_GE(fd, 0);
  auto second = ReceiverHarness::start({}, &error);
  ASSERT_TRUE(second) << error;
  // Closed only after the second receiver is up, so that the descriptor was open while that one
  // started.
  close(fd);
  // The first receiver sees the end of the stream in its TLS handshake at
  // once, rather than waiting out its handshake time.
  std::string detail;
  EXPECT_TRUE(first->waitForLogLine([&](const nlohmann::json& line) {
    if (line.value("event", "") != "close") return false;
    detail = line.value("detail", "");
    return true;
  }));
  EXPECT_EQ(detail.find("timed out"), std::string::npos) << detail;
}

// One-packet frame: RTP header, cast header, payload.
std::vector<uint8_t> OnePacketFrame(uint32_t ssrc, uint8_t frameId,
                                    const std::string& payload) {
  // Twelve bytes of RTP header, then seven of cast header. 0x80 is RTP version 2, and 0x80 | 96
  // sets the marker bit on payload type 96. The SSRC goes in big-endian, so 0x1234 becomes 00 00
  // 12 34. The frame id doubles as the low byte of the sequence number.
  std::vector<uint8_t> p = {0x80, 0x80 | 96, 0, frameId, 0, 0, 0, 0,
                            static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc),
                            0xC0, frameId, 0, 0, 0, 0, frameId};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

TEST(ReceiverHarnessTest, MediaPlaneTakesAFrameAndAcknowledgesIt) {
  beamtide::testing::ReceiverOptions options;
  options.streams.push_back(beamtide::testing::MediaStream::of("video", 0x1234, 0x1235));
  std::string error;
  auto receiver = ReceiverHarness::start(options, &error);
  ASSERT_TRUE(receiver) << error;
  ASSERT_NE(receiver->mediaPort(), 0);

  int fd = Connect(SOCK_DGRAM, receiver->host(), receiver->mediaPort());
  ASSERT_GE(fd, 0);
  // The length is explicit because the text starts with zero bytes: 4 + 1 + 5 = 10. The literal is
  // split because \x65 would otherwise take the f of "frame" as another hex digit.
  const std::string payload("\0\0\0\1\x65" "frame", 10);
  auto packet = OnePacketFrame(0x1234, 0, payload);
  ASSERT_EQ(send(fd, packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
  // The feedback: a compound RTCP packet led by the receiver report of the
  // receiver's SSRC, carrying the cast feedback for the sender's SSRC.
  uint8_t feedback[1500];
  ssize_t n = recv(fd, feedback, sizeof feedback, 0);
  ASSERT_GE(n, 8);
  // 201 is the RTCP packet type of a receiver report. Bytes 4 to 7 hold its SSRC, so 0x1235 ends
  // in 0x35 at byte 7, which is why at least 8 bytes are required.
  EXPECT_EQ(feedback[1], 201);
  EXPECT_EQ(feedback[7], 0x35);
  close(fd);

  // The statistics and the output file are read only once the frame counts as complete.
  ASSERT_TRUE(receiver->waitForMedia(
      "video", [](const nlohmann::json& s) { return s.value("frames_complete", 0) == 1; }));
  nlohmann::json video = receiver->mediaStream("video");
  EXPECT_EQ(video["last_ack_frame_id"], 0);
  EXPECT_EQ(video["frames"][0]["size"], payload.size());
  std::ifstream file(receiver->mediaOutputPath("video"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), payload);

  auto audio = beamtide::testing::MediaStream::of("audio", 7, 8);
  audio.aesKey.assign(16, 1);
  audio.aesIvMask.assign(16, 2);
  // Reconfigures the receiver while it runs; the key and the IV mask are 16 bytes each, the AES
  // block size.
  ASSERT_TRUE(receiver->configureMedia({audio}));
  EXPECT_EQ(receiver->mediaStream("audio").value("encrypted", false), true);
  EXPECT_TRUE(receiver->setAnswerMode("reject"));
  EXPECT_FALSE(receiver->setAnswerMode("no-such-mode"));
  EXPECT_TRUE(receiver->powerOff());
  EXPECT_EQ(receiver->mediaSummary().value("powered_off", false), true);
  EXPECT_TRUE(receiver->stop());
}

TEST(ReceiverHarnessTest, ReportsAFaultItDoesNotKnow) {
  std::string error;
  beamtide::testing::ReceiverOptions options;
  options.faults = {"no-such-fault"};
  EXPECT_FALSE(ReceiverHarness::start(options, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
