// The device scanner on a real mDNS network: run by lan.py inside the sender
// namespace, with the real Avahi daemon and rtnetlink reachability, while
// the responder in the receiver namespace publishes, changes and withdraws
// receivers. The scanner's own timings (5 s housekeeping, 15 s re-resolve,
// 30 s rescan, 60 s expiry, browse retries) run on a manual time source
// that the test moves quickly; the daemon, the sockets and the resolution
// timeout keep real time on the run loop.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/base/logger.h"
#include "kit/discovery/device_scanner.h"
#include "kit/discovery/testing/manual_time_source.h"
#include "platform/dnssd/avahi_dns_sd.h"
#include "platform/runloop/run_loop.h"
#include "tests/receiver/receiver_harness.h"

namespace {

using Events = std::vector<std::string>;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// One JSON command to the LAN harness's control socket; its answer.
nlohmann::json control(const nlohmann::json& command) {
  const std::string path = environment("BEAMTIDE_LAN_CONTROL");
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {{"ok", false}, {"error", "socket"}};
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return {{"ok", false}, {"error", "connect"}};
  }
  const std::string line = command.dump() + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    close(fd);
    return {{"ok", false}, {"error", "write"}};
  }
  std::string answer;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
  close(fd);
  auto parsed = nlohmann::json::parse(answer, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json{{"ok", false}, {"error", answer}} : parsed;
}

// The kit's log lines on standard error when BEAMTIDE_LAN_VERBOSE is set.
class StderrLog : public LYRLoggerDelegate {
 public:
  void logFromFunction(const char* function, const std::string& message) override {
    std::fprintf(stderr, "%s: %s\n", function, message.c_str());
  }
};

class Recorder : public LYRDeviceScannerListener {
 public:
  void deviceDidComeOnline(const std::shared_ptr<LYRDevice>& device) override {
    add("online", device);
  }
  void deviceDidGoOffline(const std::shared_ptr<LYRDevice>& device) override {
    add("offline", device);
  }
  void deviceDidChange(const std::shared_ptr<LYRDevice>& device) override {
    add("change", device);
  }
  // The events about one receiver, by id.
  Events about(const std::string& id) const {
    Events out;
    for (size_t i = 0; i < events.size(); ++i) {
      if (devices[i]->deviceID() == id) out.push_back(events[i]);
    }
    return out;
  }
  std::shared_ptr<LYRDevice> last(const std::string& id) const {
    for (size_t i = devices.size(); i > 0; --i) {
      if (devices[i - 1]->deviceID() == id) return devices[i - 1];
    }
    return nullptr;
  }
  Events events;
  std::vector<std::shared_ptr<LYRDevice>> devices;

 private:
  void add(const char* what, const std::shared_ptr<LYRDevice>& device) {
    events.push_back(what);
    devices.push_back(device);
  }
};

class DiscoveryLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (environment("BEAMTIDE_LAN_CONTROL").empty()) GTEST_SKIP() << "not inside lan.py";
    if (!environment("BEAMTIDE_LAN_VERBOSE").empty()) LYRLogger::sharedInstance().setDelegate(log_);
    LYRDeviceScanner::Environment env;
    env.dnsSd = platform::AvahiDnsSd::create(loop());
    env.timeSource = time_;
    scanner_ = LYRDeviceScanner::create(env);
    scanner_->addListener(recorder_);
    scanner_->startScan();
  }

  void TearDown() override {
    if (scanner_) scanner_->stopScan();
    scanner_.reset();
    loop().run(platform::kDefaultMode, std::chrono::milliseconds(50));
  }

  platform::RunLoop& loop() { return platform::RunLoop::current(); }

  // Runs the loop (real time) until `done` holds or `seconds` of real time
  // pass; with `clockStep` the scanner's clock moves that far every 100 ms
  // of real time, so its timers fire meanwhile.
  bool runUntil(const std::function<bool()>& done, double seconds, double clockStep = 0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      loop().run(platform::kDefaultMode, std::chrono::milliseconds(100));
      if (clockStep > 0) time_->advance(LYRSeconds(clockStep));
    }
    return true;
  }

  // `hostTtl`: the service and address records' lifetime in seconds; 0
  // keeps the 120 s real receivers give them.
  bool publish(const std::string& name, const nlohmann::json& txt, int port = 8009,
               int hostTtl = 0) {
    nlohmann::json command = {{"op", "publish"}, {"name", name}, {"port", port}, {"txt", txt}};
    if (hostTtl > 0) command["host_ttl"] = hostTtl;
    auto answer = control(command);
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    return answer.value("ok", false);
  }
  bool ask(const nlohmann::json& command) {
    auto answer = control(command);
    EXPECT_TRUE(answer.value("ok", false)) << command.dump() << " -> " << answer.dump();
    return answer.value("ok", false);
  }

  bool eventually(const std::string& id, const Events& expected, double seconds,
                  double clockStep = 0) {
    return runUntil([&] { return recorder_->about(id) == expected; }, seconds, clockStep);
  }

  static nlohmann::json modernTxt(const std::string& id, const std::string& rs = "Idle") {
    return {{"id", id}, {"ve", "05"}, {"fn", "Room " + id}, {"md", "Stick"}, {"ca", "5"},
            {"st", "1"}, {"rs", rs}, {"ic", "/setup/icon.png"}};
  }

  std::shared_ptr<StderrLog> log_ = std::make_shared<StderrLog>();
  std::shared_ptr<LYRManualTimeSource> time_ = std::make_shared<LYRManualTimeSource>();
  std::shared_ptr<LYRDeviceScanner> scanner_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  const std::string receiver_address_ = environment("BEAMTIDE_LAN_RECEIVER_ADDRESS");
};

TEST_F(DiscoveryLanTest, APublishedReceiverComesOnlineWithItsRecord) {
  ASSERT_TRUE(publish("Living Room", modernTxt("lan-a1"), 8010));
  ASSERT_TRUE(eventually("lan-a1", {"online"}, 20)) << testing::PrintToString(recorder_->events);
  auto device = recorder_->last("lan-a1");
  EXPECT_EQ(device->ipAddress(), receiver_address_);
  EXPECT_EQ(device->servicePort(), 8010u);
  EXPECT_EQ(device->friendlyName(), "Room lan-a1");
  EXPECT_EQ(device->modelName(), "Stick");
  EXPECT_EQ(device->deviceVersion(), "05");
  EXPECT_EQ(device->statusText(), "Idle");
  EXPECT_EQ(device->capabilities(), 5);
  EXPECT_EQ(device->status(), 1);
  ASSERT_EQ(device->icons().size(), 1u);
  EXPECT_EQ(device->icons()[0].URL(), "http://" + receiver_address_ + ":8008/setup/icon.png");
  ASSERT_FALSE(scanner_->devices().empty());
}

TEST_F(DiscoveryLanTest, ATxtChangeGivesDeviceDidChangeOnTheSameRecord) {
  ASSERT_TRUE(publish("Den", modernTxt("lan-b1", "Idle")));
  ASSERT_TRUE(eventually("lan-b1", {"online"}, 20));
  auto held = recorder_->last("lan-b1");
  ASSERT_TRUE(ask({{"op", "update"}, {"name", "Den"}, {"txt", modernTxt("lan-b1", "Playing")}}));
  // Re-resolution every 15 s of the scanner's clock picks the change up.
  ASSERT_TRUE(eventually("lan-b1", {"online", "change"}, 30, 5.0))
      << testing::PrintToString(recorder_->about("lan-b1"));
  EXPECT_EQ(recorder_->last("lan-b1"), held);
  EXPECT_EQ(held->statusText(), "Playing");
}

TEST_F(DiscoveryLanTest, AGoodbyeSendsTheReceiverOffline) {
  ASSERT_TRUE(publish("Kitchen", modernTxt("lan-c1")));
  ASSERT_TRUE(eventually("lan-c1", {"online"}, 20));
  ASSERT_TRUE(ask({{"op", "goodbye"}, {"name", "Kitchen"}}));
  ASSERT_TRUE(eventually("lan-c1", {"online", "offline"}, 15))
      << testing::PrintToString(recorder_->about("lan-c1"));
  for (const auto& device : scanner_->devices()) EXPECT_NE(device->deviceID(), "lan-c1");
}

TEST_F(DiscoveryLanTest, AReceiverThatLosesPowerGoesOfflineThoughTheDaemonStillListsIt) {
  // Its service and address records live 15 s instead of two minutes, so
  // they run out within the test's patience; nothing else changes.
  ASSERT_TRUE(publish("Garage", modernTxt("lan-d1"), 8009, 15));
  ASSERT_TRUE(eventually("lan-d1", {"online"}, 20));
  // While it answers it stays online through many expiry periods of the
  // scanner's clock, though the daemon answers the browse from its cache.
  runUntil([] { return false; }, 3, 5.0);
  EXPECT_EQ(recorder_->about("lan-d1"), (Events{"online"}));
  // It loses power: no goodbye. The daemon keeps its pointer record for 75
  // minutes and hands it to every rescan's new search; only its service and
  // address records run out, their lifetime after the receiver last
  // answered. Resolutions fail from then on, and the scanner lets it go.
  // This is the one long wait on real time: the daemon's cache keeps real
  // time.
  ASSERT_TRUE(ask({{"op", "vanish"}, {"name", "Garage"}}));
  ASSERT_TRUE(eventually("lan-d1", {"online", "offline"}, 60, 5.0))
      << testing::PrintToString(recorder_->about("lan-d1"));
  // It stays gone: the cached pointer record alone brings nothing back.
  runUntil([] { return false; }, 3, 5.0);
  EXPECT_EQ(recorder_->about("lan-d1"), (Events{"online", "offline"}));
}

// A receiver killed and restarted under its name and id stays listed while
// it answers. The scanner's passes re-resolve each receiver every 15 s and
// the browse restarts every 30 s; here the receiver's re-resolution falls on
// the passes that come with a browse restart, where the restart has just
// dropped the service object that the new search hands back a moment
// later. That receiver must be resolved from the search's find, not left
// waiting for a resolution nobody started until its 60 s run out.
TEST_F(DiscoveryLanTest, ARestartedReceiverStaysListedThroughBrowseRestarts) {
  // The scanner's first passes go by with nothing to do, so the receiver's
  // first pass, and every third after it, comes with a browse restart.
  ASSERT_TRUE(runUntil([&] { return scanner_->scanning(); }, 10));
  time_->advance(LYRSeconds(10));
  ASSERT_TRUE(publish("Porch", modernTxt("lan-g1"), 8011));
  ASSERT_TRUE(eventually("lan-g1", {"online"}, 20)) << testing::PrintToString(recorder_->events);
  // Killed (no goodbye) and started again with the same name, id and port.
  ASSERT_TRUE(ask({{"op", "restart"}}));
  // Three minutes of the scanner's clock: six browse restarts, three of them
  // with the receiver's re-resolution, and three expiry periods.
  const platform::TimePoint end = time_->now() + LYRSeconds(180);
  runUntil([&] { return time_->now() >= end; }, 30, 5.0);
  EXPECT_EQ(recorder_->about("lan-g1"), (Events{"online"}));
  bool listed = false;
  for (const auto& device : scanner_->devices()) listed = listed || device->deviceID() == "lan-g1";
  EXPECT_TRUE(listed);
}

TEST_F(DiscoveryLanTest, ARestartedDaemonDoesNotLeaveTheScannerDead) {
  ASSERT_TRUE(publish("Study", modernTxt("lan-e1")));
  ASSERT_TRUE(eventually("lan-e1", {"online"}, 20));
  ASSERT_TRUE(ask({{"op", "restart-avahi"}}));
  // The broken browse tells the listeners, then the retry (on the scanner's
  // clock) finds the new daemon, which finds the receiver again.
  ASSERT_TRUE(eventually("lan-e1", {"online", "offline", "online"}, 40, 1.0))
      << testing::PrintToString(recorder_->about("lan-e1"));
  EXPECT_TRUE(scanner_->scanning());
}

TEST_F(DiscoveryLanTest, AStoppedDaemonIsRetriedUntilItIsBack) {
  ASSERT_TRUE(publish("Attic", modernTxt("lan-f1")));
  ASSERT_TRUE(eventually("lan-f1", {"online"}, 20));
  ASSERT_TRUE(ask({{"op", "stop-avahi"}}));
  ASSERT_TRUE(eventually("lan-f1", {"online", "offline"}, 15));
  // Retries fail while it is away and back off; the scan is not stopped.
  runUntil([] { return false; }, 1, 5.0);
  // The last step of the clock may just have started a retry whose failure
  // is still on its way: with the clock standing still it arrives, and the
  // next retry is scheduled.
  EXPECT_TRUE(runUntil([&] { return !scanner_->scanning() && scanner_->browseRetryPendingForTesting(); }, 10));
  ASSERT_TRUE(ask({{"op", "start-avahi"}}));
  ASSERT_TRUE(eventually("lan-f1", {"online", "offline", "online"}, 40, 5.0))
      << testing::PrintToString(recorder_->about("lan-f1"));
}

// What a browser of the system's own daemon says about the search itself:
// the daemon takes it on while it runs, and a browse begun while it is away
// fails instead (the permission probe prints these as "ready" and "failed").
TEST_F(DiscoveryLanTest, TheDaemonTakesASearchOnOnlyWhileItRuns) {
  struct Delegate : platform::ServiceBrowserDelegate {
    void netServiceBrowserWillSearch(platform::ServiceBrowser&) override { said.push_back("will search"); }
    void netServiceBrowserDidNotSearch(platform::ServiceBrowser&, const platform::DnsSdError& e) override {
      said.push_back(std::string("did not search: ") + platform::toString(e.code));
    }
    std::vector<std::string> said;
  };
  auto dnsSd = platform::AvahiDnsSd::create(loop());
  auto browse = [&](const std::shared_ptr<Delegate>& delegate) {
    auto browser = dnsSd->createBrowser();
    browser->setDelegate(delegate);
    browser->searchForServices("_skyletcast._tcp", "");
    EXPECT_TRUE(runUntil([&] { return !delegate->said.empty(); }, 10));
    return delegate->said.empty() ? std::string() : delegate->said.front();
  };
  EXPECT_EQ(browse(std::make_shared<Delegate>()), "will search");

  ASSERT_TRUE(ask({{"op", "stop-avahi"}}));
  dnsSd = platform::AvahiDnsSd::create(loop());
  const std::string said = browse(std::make_shared<Delegate>());
  ASSERT_TRUE(ask({{"op", "start-avahi"}}));
  EXPECT_EQ(said.rfind("did not search", 0), 0u) << said;
}

// The stand-in receiver in the receiver namespace, advertising itself.
class StandInLanTest : public DiscoveryLanTest {
 protected:
  void startReceiver(const std::vector<std::string>& advertiseOptions) {
    beamtide::testing::ReceiverOptions options;
    options.host = receiver_address_;
    options.commandPrefix = {"ip", "netns", "exec",
                             environment("BEAMTIDE_LAN_RECEIVER_NAMESPACE")};
    options.extraArguments = {"--advertise"};
    options.extraArguments.insert(options.extraArguments.end(), advertiseOptions.begin(),
                                  advertiseOptions.end());
    std::string error;
    receiver_ = beamtide::testing::ReceiverHarness::start(options, &error);
    ASSERT_TRUE(receiver_) << error;
  }
  void TearDown() override {
    DiscoveryLanTest::TearDown();
    if (receiver_) receiver_->stop();
  }
  static constexpr const char* kId = "beamtide-stand-in-0";
  std::unique_ptr<beamtide::testing::ReceiverHarness> receiver_;
};

TEST_F(StandInLanTest, AnOlderReceiverIsCheckedByTheLegacyFilterBeforeItComesOnline) {
  startReceiver({"--advertise-version", "03"});
  ASSERT_TRUE(eventually(kId, {"online"}, 30)) << testing::PrintToString(recorder_->events);
  auto device = recorder_->last(kId);
  EXPECT_EQ(device->ipAddress(), receiver_address_);
  EXPECT_EQ(device->servicePort(), receiver_->port());
  EXPECT_EQ(device->deviceVersion(), "03");
  // The filter connected, read the receiver status (the idle screen) and
  // described the receiver by its model name.
  EXPECT_EQ(device->statusText(), "Stand-in Receiver");
  bool askedForStatus = false;
  for (const auto& record : receiver_->records()) {
    askedForStatus = askedForStatus || record.type() == "GET_STATUS";
  }
  EXPECT_TRUE(askedForStatus);
}

TEST_F(StandInLanTest, AModernAdvertisementComesOnlineWithoutAConnection) {
  startReceiver({});
  ASSERT_TRUE(eventually(kId, {"online"}, 30)) << testing::PrintToString(recorder_->events);
  auto device = recorder_->last(kId);
  EXPECT_EQ(device->friendlyName(), "Beamtide Stand-in");
  EXPECT_EQ(device->modelName(), "Stand-in Receiver");
  EXPECT_EQ(device->statusText(), "Stand-in Receiver");
  EXPECT_EQ(device->capabilities(), 5);
  EXPECT_EQ(device->status(), 0);
  EXPECT_TRUE(receiver_->records().empty());
}

}  // namespace
