#include "tests/receiver/receiver_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using beamtide::testing::ReceiverHarness;

// A blocking TCP connection to the receiver; -1 on failure.
int ConnectTcp(const std::string& host, uint16_t port, bool inheritable = false) {
  int fd = socket(AF_INET, SOCK_STREAM | (inheritable ? 0 : SOCK_CLOEXEC), 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

TEST(ReceiverHarnessTest, StartsCompletesTlsAndStops) {
  std::string error;
  auto receiver = ReceiverHarness::start({}, &error);
  ASSERT_TRUE(receiver) << error;
  ASSERT_NE(receiver->port(), 0);

  int fd = ConnectTcp(receiver->host(), receiver->port());
  ASSERT_GE(fd, 0);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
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
  EXPECT_LT(days * 86400L + seconds, 48L * 3600);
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
  int fd = ConnectTcp(first->host(), first->port(), /*inheritable=*/true);
  ASSERT_GE(fd, 0);
  auto second = ReceiverHarness::start({}, &error);
  ASSERT_TRUE(second) << error;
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

TEST(ReceiverHarnessTest, ReportsAFaultItDoesNotKnow) {
  std::string error;
  beamtide::testing::ReceiverOptions options;
  options.faults = {"no-such-fault"};
  EXPECT_FALSE(ReceiverHarness::start(options, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
