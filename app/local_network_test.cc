/*
 * Checks the neighbour arithmetic, the choice of interface and the sorting of connect errors with
 * tables of input and expected result, then runs the real HEAD probe over loopback. The fixture
 * opens a listener on a port the kernel picks, and each probe test lets it answer, closes it or
 * leaves it silent. Results arrive through the main run loop, so the fixture's helper turns that
 * loop on the test's own thread. The loop outlives a test, which is why the teardown puts a
 * monotonic clock back.
 */
#include "app/local_network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/runloop/manual_clock.h"
#include "platform/runloop/monotonic_clock.h"
#include "platform/runloop/run_loop.h"

namespace app {
namespace {

TEST(LocalNetworkTest, NeighbourStaysInsideTheSubnet) {
  struct Row {
    const char* name;
    LocalAddress local;
    std::optional<std::string> neighbour;
  } rows[] = {
      {"next host", {"10.0.0.7", 24}, "10.0.0.8"},
      {"before broadcast", {"192.168.1.254", 24}, "192.168.1.253"},
      // One past the last octet would be ".256": wrap inside the subnet.
      {"broadcast itself", {"192.168.1.255", 24}, "192.168.1.254"},
      {"wide subnet crosses octets", {"10.0.0.255", 16}, "10.0.1.0"},
      {"small subnet", {"192.168.1.2", 30}, "192.168.1.1"},
      {"no room", {"192.168.1.2", 31}, std::nullopt},
      {"not an address", {"fe80::1", 64}, std::nullopt},
      {"garbage", {"1.2.3", 24}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(NeighbourAddress(row.local), row.neighbour);
  }
}

// The first three entries each break one rule: loopback, down, link-local. Both eth0 and eth2
// qualify, so the order of the list decides.
TEST(LocalNetworkTest, PicksTheFirstJoinedNetwork) {
  std::vector<InterfaceAddress> interfaces = {
      {"lo", true, true, "127.0.0.1", 8},
      {"wlan0", false, false, "192.168.1.5", 24},
      {"eth1", true, false, "169.254.3.4", 16},
      {"eth0", true, false, "10.1.2.3", 16},
      {"eth2", true, false, "10.9.9.9", 24},
  };
  auto picked = PickLocalAddress(interfaces);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->address, "10.1.2.3");
  EXPECT_EQ(picked->prefixLength, 16);
  EXPECT_FALSE(PickLocalAddress({interfaces[0], interfaces[1], interfaces[2]}));
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// The HEAD request against a server of the test's own on loopback.
class HostProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays zero from the braces above, so bind takes a free one, which getsockname reads
    // back for the tests.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  void TearDown() override {
    // A test that closes the listener itself sets it to -1, so the descriptor is not closed twice.
    if (listener_ >= 0) close(listener_);
    platform::RunLoop::main().setClock(std::make_shared<platform::MonotonicClock>());
  }
  // Runs the main loop until the probe reports (bounded, in case it never
  // does).
  std::optional<LocalNetwork::ProbeResult> probe(HostLocalNetwork& network, double timeout,
                                                 const std::function<void()>& whileWaiting = {}) {
    std::optional<LocalNetwork::ProbeResult> result;
    network.probe("127.0.0.1", timeout, [&](LocalNetwork::ProbeResult r) {
      result = r;
      platform::RunLoop::main().stop();
    });
    // With real time, 200 passes of up to 20 ms make about four seconds; after that the result is
    // still nullopt and the caller's comparison fails.
    for (int i = 0; i < 200 && !result; ++i) {
      if (whileWaiting) {
        // Manual time: one pass, then the test moves the clock.
        platform::RunLoop::main().runOnce();
        whileWaiting();
      } else {
        platform::RunLoop::main().run(platform::kDefaultMode, std::chrono::milliseconds(20));
      }
    }
    return result;
  }
  int listener_ = -1;
  uint16_t port_ = 0;
};

TEST_F(HostProbeTest, SendsAHeadRequestAndAnAnswerCounts) {
  std::string request;
  std::thread server([&] {
    int peer = accept(listener_, nullptr, nullptr);
    char buffer[512];
    // TCP may deliver the request in pieces, so the server reads on until the blank line that ends
    // the headers.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(peer, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, n);
    }
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    ASSERT_GT(write(peer, answer, sizeof answer - 1), 0);
    close(peer);
  });
  HostLocalNetwork network(port_);
  auto result = probe(network, 5.0);
  // The join orders the thread's writes to request before the check below reads it.
  server.join();
  EXPECT_EQ(result, LocalNetwork::ProbeResult::kAnswered);
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(request.rfind("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0), 0u) << request;
}

TEST_F(HostProbeTest, ARefusedConnectionIsAnAnswer) {
  // The port was bound a moment ago and has no listener now, so the connection is refused.
  close(listener_);
  listener_ = -1;
  HostLocalNetwork network(port_);
  EXPECT_EQ(probe(network, 5.0), LocalNetwork::ProbeResult::kAnswered);
}

TEST_F(HostProbeTest, SilenceTimesOutOnTheLoopsClock) {
  // Each pass moves this clock by 50 ms, so the one-second limit is reached after about 20 of the
  // 200 passes, without real waiting.
  auto clock = std::make_shared<platform::ManualClock>();
  platform::RunLoop::main().setClock(clock);
  HostLocalNetwork network(port_);
  // Accepted by the kernel's backlog, never answered: only time ends it.
  auto result = probe(network, 1.0, [&] { clock->advance(std::chrono::milliseconds(50)); });
  EXPECT_EQ(result, LocalNetwork::ProbeResult::kOtherError);
}

TEST(HostProbeClassifyTest, ConnectErrors) {
  struct Row {
    const char* name;
    int error;
    LocalNetwork::ProbeResult result;
  } rows[] = {
      {"connected", 0, LocalNetwork::ProbeResult::kAnswered},
      {"refused", ECONNREFUSED, LocalNetwork::ProbeResult::kAnswered},
      {"no route to the network", ENETUNREACH, LocalNetwork::ProbeResult::kNotConnected},
      {"network down", ENETDOWN, LocalNetwork::ProbeResult::kNotConnected},
      {"host unreachable", EHOSTUNREACH, LocalNetwork::ProbeResult::kOtherError},
      {"timed out", ETIMEDOUT, LocalNetwork::ProbeResult::kOtherError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HostLocalNetwork::ClassifyConnectError(row.error), row.result);
  }
}

}  // namespace
}  // namespace app
