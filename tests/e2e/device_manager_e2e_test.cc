// The device manager against the stand-in receiver over loopback: the real
// secure socket, TLS, device authentication to the build's anchors, the
// heartbeat and receiver control, and the receiver's fault modes. The
// receiver runs in real time; the manager's timers run on the loop's manual
// clock, which a test moves once the receiver has shown the silence that the
// timer is there for.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/channel/device_manager.h"
#include "kit/channel/testing/device_manager_test_fixture.h"
#include "kit/channel/generic_channel.h"
#include "kit/channel/receiver_control_channel.h"
#include "kit/channel/testing/virtual_time.h"
#include "tests/receiver/receiver_harness.h"

namespace {

using beamtide::testing::ReceivedRecord;
using beamtide::testing::ReceiverHarness;
using beamtide::testing::ReceiverOptions;
using device_manager_testing::kAuthNS;
using device_manager_testing::kReceiverNS;
using device_manager_testing::Recorder;
using ::testing::ElementsAre;

constexpr const char* kAppID = "0F5096E8";
constexpr const char* kWebrtcNS = "urn:x-cast:com.skylet.cast.webrtc";

// Members are public so that table rows (lambdas) can drive the fixture.
class DeviceManagerE2ETest : public VirtualTimeTest {
 public:
  void start(ReceiverOptions options = {}) {
    std::string error;
    receiver_ = ReceiverHarness::start(options, &error);
    ASSERT_TRUE(receiver_) << error;
    device_ = LYRDevice::create(receiver_->host(), receiver_->port());
    device_->setDeviceID("stand-in-receiver");
    manager_ = LYRDeviceManager::create(device_, "com.beamtide.tidelink", true);
    manager_->setDelegate(recorder_);
    recorder_->statuses = false;
  }

  // Serves the receiver (in real time) until `done` holds; false when
  // `seconds` pass first. The manual clock stands still meanwhile.
  bool runUntil(const std::function<bool()>& done, double seconds = 10) {
    return pumpUntil(done, seconds);
  }
  bool runUntilReport(const std::string& prefix, double seconds = 10) {
    return runUntil(
        [&] {
          for (const auto& line : recorder_->log) {
            if (line.rfind(prefix, 0) == 0) return true;
          }
          return false;
        },
        seconds);
  }
  // Serves the receiver for `seconds` whatever happens.
  void runFor(double seconds) { runUntil([] { return false; }, seconds); }

  // Waits for as many reports as `want` has, then checks that each starts
  // with its row (application reports carry the receiver's session ids).
  void expectReports(const std::vector<std::string>& want, double seconds = 10) {
    ASSERT_TRUE(runUntil([&] { return recorder_->log.size() >= want.size(); }, seconds))
        << testing::PrintToString(recorder_->log);
    runFor(0.2);
    std::vector<std::string> got = recorder_->take();
    ASSERT_EQ(got.size(), want.size()) << testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].rfind(want[i], 0), 0u) << got[i] << " is not " << want[i];
    }
  }

  // "<type> <destination>" of what the receiver got on `ns` on TLS
  // connection `connection` (1 for the first).
  std::vector<std::string> received(const std::string& ns, int connection) const {
    std::vector<std::string> out;
    for (const ReceivedRecord& r : receiver_->records()) {
      if (r.protocolNamespace == ns && r.connection == connection) {
        out.push_back(r.type() + " " + r.destinationId);
      }
    }
    return out;
  }

  // True once the receiver got a record on `ns` (of JSON type `type` unless
  // that is empty) at least `count` times.
  bool receiverGot(const std::string& ns, const std::string& type = "", size_t count = 1) const {
    size_t n = 0;
    for (const ReceivedRecord& r : receiver_->records()) {
      if (r.protocolNamespace == ns && (type.empty() || r.type() == type)) ++n;
    }
    return n >= count;
  }

  // "<type> <destination>" of every text record the receiver got on `ns`.
  std::vector<std::string> received(const std::string& ns) const {
    std::vector<std::string> out;
    for (const ReceivedRecord& r : receiver_->records()) {
      if (r.protocolNamespace == ns) out.push_back(r.type() + " " + r.destinationId);
    }
    return out;
  }

  // True once the receiver, after refusing connections, listens again.
  bool receiverListensAgain() const {
    for (const nlohmann::json& line : receiver_->logLines()) {
      if (line.value("kind", "") == "event" && line.value("event", "") == "listening") return true;
    }
    return false;
  }

  void stopReceiver() {
    recorder_->on_call = nullptr;
    manager_.reset();
    if (receiver_) receiver_->stop();
  }
  void TearDown() override {
    stopReceiver();
    VirtualTimeTest::TearDown();
  }

  std::unique_ptr<ReceiverHarness> receiver_;
  std::shared_ptr<LYRDevice> device_;
  std::shared_ptr<LYRDeviceManager> manager_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

// The broadcast's road: connect, authenticate, launch, connect to the
// application's transport, stop it, disconnect.
TEST_F(DeviceManagerE2ETest, LaunchesStopsAndDisconnects) {
  start();
  auto webrtc = LYRGenericChannel::create(kWebrtcNS);
  ASSERT_TRUE(manager_->addChannel(webrtc));
  recorder_->on_call = [](LYRDeviceManager& m, const std::string& line) {
    if (line == "connected") {
      EXPECT_NE(m.launchApplication(kAppID), 0);
    }
  };
  manager_->connect();
  ASSERT_TRUE(runUntilReport("app connected")) << testing::PrintToString(recorder_->log);
  EXPECT_TRUE(manager_->isConnectedToApp());
  EXPECT_TRUE(webrtc->isConnected());
  auto session = manager_->applicationSessionID();
  ASSERT_TRUE(session.has_value());

  ASSERT_NE(manager_->stopApplicationWithSessionID(session), 0);
  ASSERT_TRUE(runUntilReport("app disconnected"));
  EXPECT_FALSE(webrtc->isConnected());
  manager_->disconnect();
  ASSERT_TRUE(runUntilReport("disconnected nil"));
  runFor(0.3);

  // The join's GET_STATUS is replaced by the manager's own; the application
  // then is launched, connected to, stopped and left.
  EXPECT_THAT(recorder_->take(),
              ElementsAre("connected", "request 1 failed 6",
                          "app connected " + std::string(kAppID) + " " + *session + " launched",
                          "app disconnected nil", "disconnected nil"));
  EXPECT_EQ(manager_->connectionState(), kLYRConnectionStateDisconnected);

  auto control = received("urn:x-cast:com.skylet.cast.receiver");
  EXPECT_THAT(control, ElementsAre("GET_STATUS receiver-0", "GET_STATUS receiver-0",
                                   "LAUNCH receiver-0", "STOP receiver-0"));
  auto connection = received("urn:x-cast:com.skylet.cast.tp.connection");
  ASSERT_EQ(connection.size(), 3u);
  EXPECT_EQ(connection[0], "CONNECT receiver-0");
  EXPECT_EQ(connection[1].rfind("CONNECT web-", 0), 0u);
  EXPECT_EQ(connection[2].rfind("CLOSE web-", 0), 0u);
}

TEST_F(DeviceManagerE2ETest, JoinsLeavesAndControlsVolume) {
  start();
  manager_->connect();
  ASSERT_TRUE(runUntilReport("connected"));
  ASSERT_NE(manager_->launchApplication(kAppID, true), 0);
  ASSERT_TRUE(runUntilReport("app connected"));
  ASSERT_TRUE(manager_->leaveApplication());
  recorder_->take();
  // The application still runs: a join without relaunch finds it.
  ASSERT_NE(manager_->launchApplication(kAppID), 0);
  ASSERT_TRUE(runUntilReport("app connected"));
  EXPECT_THAT(recorder_->log.back(), testing::EndsWith(" joined"));

  recorder_->statuses = true;
  ASSERT_NE(manager_->setVolume(0.25f), 0);
  ASSERT_TRUE(runUntil([&] { return std::abs(manager_->deviceVolume() - 0.25f) < 1e-6; }));
  ASSERT_NE(manager_->setMuted(true), 0);
  ASSERT_TRUE(runUntil([&] { return manager_->deviceMuted(); }));
}

// Each row: the receiver's fault, what the manager does, what the host hears.
// A row whose outcome is one of the manager's timeouts names what shows the
// receiver's silence (`ready`) and how far the clock then moves (`advance`).
TEST_F(DeviceManagerE2ETest, ReceiverFaults) {
  struct Case {
    const char* fault;
    std::function<void(DeviceManagerE2ETest&)> act;
    std::vector<std::string> reports;
    std::function<bool(DeviceManagerE2ETest&)> ready = nullptr;
    double advance = 0;
  };
  auto connectOnce = [](DeviceManagerE2ETest& t) {
    t.manager_->setReconnectTimeout(0);
    t.manager_->connect();
  };
  auto launch = [](DeviceManagerE2ETest& t) {
    t.manager_->connect();
    ASSERT_TRUE(t.runUntilReport("connected"));
    t.recorder_->take();
    ASSERT_NE(t.manager_->launchApplication(kAppID, true), 0);
  };
  const Case cases[] = {
      {"auth-error", connectOnce, {"failed to connect 3"}},
      {"auth-garbage", connectOnce, {"failed to connect 3"}},
      {"auth-wrong-signature", connectOnce, {"failed to connect 3"}},
      {"auth-unknown-authority", connectOnce, {"failed to connect 3"}},
      {"auth-expired", connectOnce, {"failed to connect 3"}},
      {"auth-silent", connectOnce, {"failed to connect 2"},
       [](DeviceManagerE2ETest& t) { return t.receiverGot(kAuthNS); },
       LYRDeviceManager::kConnectTimeout + LYRDeviceManager::kAuthenticationTimeout},
      {"garbage-frame", connectOnce, {"connected"}},
      {"zero-length-frame", connectOnce, {"connected"}},
      {"oversized-frame", connectOnce, {"failed to connect 1"}},
      // The first attempt is refused; the retry, once the receiver listens
      // again, connects.
      {"refuse-connections=1", [](DeviceManagerE2ETest& t) { t.manager_->connect(); },
       {"connected"},
       [](DeviceManagerE2ETest& t) {
         return t.manager_->isReconnecting() && t.receiverListensAgain();
       },
       LYRDeviceManager::kReconnectSpacing},
      {"heartbeat-silent",
       [](DeviceManagerE2ETest& t) {
         t.manager_->setReconnectTimeout(0);
         t.manager_->connectWithInactivityTimeout(5);
       },
       {"connected", "disconnected 2"},
       // Connected, and the first status (the idle screen's) is in.
       [](DeviceManagerE2ETest& t) {
         return !t.recorder_->log.empty() && t.manager_->applicationMetadata().has_value();
       },
       LYRDeviceManager::kMinimumInactivityTimeout},
      {"launch-error", launch, {"app failed 20"}},
      {"launch-no-namespaces", launch, {"app failed 99"}},
      {"app-vanishes=0.5", launch, {"app connected", "app disconnected 21"}},
      {"stop-error",
       [launch](DeviceManagerE2ETest& t) {
         launch(t);
         ASSERT_TRUE(t.runUntilReport("app connected"));
         ASSERT_NE(t.manager_->stopApplication(), 0);
       },
       {"app connected", "stop failed 22"}},
      // The broadcast's road with a receiver that never answers GET_STATUS:
      // the launch waits on the manager's own request and fails with it.
      {"status-silent",
       [](DeviceManagerE2ETest& t) {
         t.recorder_->on_call = [](LYRDeviceManager& m, const std::string& line) {
           if (line == "connected") {
             EXPECT_NE(m.launchApplication(kAppID), 0);
           }
         };
         t.manager_->connect();
       },
       {"connected", "request 1 failed 6", "request 2 failed 2", "app failed 2"},
       // The join's GET_STATUS and the manager's own.
       [](DeviceManagerE2ETest& t) { return t.receiverGot(kReceiverNS, "GET_STATUS", 2); },
       LYRReceiverControlChannel::kRequestTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ReceiverOptions options;
    options.faults = {c.fault};
    start(options);
    c.act(*this);
    if (c.ready) {
      ASSERT_TRUE(runUntil([&] { return c.ready(*this); })) << testing::PrintToString(recorder_->log);
      advance(c.advance);
    }
    expectReports(c.reports);
    stopReceiver();
  }
}

// Frames that reach the sender cut up, gathered, or cut off: the kit's
// reassembly and its reconnection against the receiver's framing faults.
TEST_F(DeviceManagerE2ETest, FramingFaultsAndASilentLaunch) {
  struct Case {
    const char* fault;
    bool launch;
    std::vector<std::string> reports;
    std::function<bool(DeviceManagerE2ETest&)> ready = nullptr;
    double advance = 0;
    // The heartbeat's patience, when the clock moves further than its
    // default: the receiver's PONGs are not served while the clock jumps.
    double inactivity = 0;
  };
  auto reconnecting = [](DeviceManagerE2ETest& t) { return t.manager_->isReconnecting(); };
  const Case cases[] = {
      // Every frame split inside its length prefix and body, across TLS
      // records; and several frames in one record.
      {"split-frames", true, {"connected", "app connected"}},
      {"coalesce-frames", true, {"connected", "app connected"}},
      // The authentication reply cut half-way and the connection closed: the
      // next attempt (3 s on) goes through, reported as the first connection.
      {"drop-mid-frame=auth,conns=1", false, {"connected"}, reconnecting,
       LYRDeviceManager::kReconnectSpacing},
      // The reply to the manager's own GET_STATUS cut half-way: a network
      // loss of an up connection.
      {"drop-mid-frame=status,conns=1", false, {"connected", "suspended 2", "resumed alone"},
       reconnecting, LYRDeviceManager::kReconnectSpacing},
      // A LAUNCH that is never answered fails when its tracker runs out, and
      // the connection stays up. The clock moves once the first status is in
      // and the LAUNCH went out.
      {"launch-silent", true, {"connected", "app failed 2"},
       [](DeviceManagerE2ETest& t) {
         return t.manager_->applicationMetadata().has_value() && t.receiverGot(kReceiverNS, "LAUNCH");
       },
       LYRReceiverControlChannel::kLaunchTimeout, 2 * LYRReceiverControlChannel::kLaunchTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ReceiverOptions options;
    options.faults = {c.fault};
    start(options);
    if (c.launch) {
      recorder_->on_call = [](LYRDeviceManager& m, const std::string& line) {
        if (line == "connected") {
          EXPECT_NE(m.launchApplication(kAppID, true), 0);
        }
      };
    }
    if (c.inactivity > 0) {
      manager_->connectWithInactivityTimeout(c.inactivity);
    } else {
      manager_->connect();
    }
    if (c.ready) {
      ASSERT_TRUE(runUntil([&] { return c.ready(*this); })) << testing::PrintToString(recorder_->log);
      advance(c.advance);
    }
    expectReports(c.reports);
    EXPECT_TRUE(manager_->isConnected());
    EXPECT_FALSE(manager_->isReconnecting());
    EXPECT_EQ(manager_->isConnectedToApp(), c.reports.back().rfind("app connected", 0) == 0);
    stopReceiver();
  }
}

// The receiver drops every connection while an application is connected;
// the manager reconnects and joins the application again, or, when the
// receiver leaves the rejoin's GET_STATUS unanswered, gives the application
// up and ends the reconnection, after which a launch is a launch again.
TEST_F(DeviceManagerE2ETest, NetworkLossRejoinsTheApplication) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "status answered" : "status unanswered");
    start();
    auto webrtc = LYRGenericChannel::create(kWebrtcNS);
    ASSERT_TRUE(manager_->addChannel(webrtc));
    manager_->connect();
    ASSERT_TRUE(runUntilReport("connected"));
    ASSERT_NE(manager_->launchApplication(kAppID, true), 0);
    ASSERT_TRUE(runUntilReport("app connected"));
    recorder_->take();
    // The receiver's record of the application's CONNECT may trail the
    // manager's report.
    const std::string connectionNS = "urn:x-cast:com.skylet.cast.tp.connection";
    ASSERT_TRUE(runUntil([&] { return received(connectionNS, 1).size() >= 2; }));
    std::string transport = received(connectionNS, 1).back();
    if (!answered) {
      ASSERT_TRUE(receiver_->setFault("status-silent"));
    }

    ASSERT_TRUE(receiver_->dropConnections());
    ASSERT_TRUE(runUntil([&] { return manager_->isReconnecting(); }));
    advance(LYRDeviceManager::kReconnectSpacing);
    if (answered) {
      expectReports({"suspended 2", "resumed rejoined"});
      EXPECT_TRUE(manager_->isConnectedToApp());
      EXPECT_TRUE(webrtc->isConnected());
      // The same application instance, on the new connection.
      EXPECT_THAT(received("urn:x-cast:com.skylet.cast.tp.connection", 2),
                  ElementsAre("CONNECT receiver-0", transport));
    } else {
      // The rejoin's GET_STATUS on the new connection goes unanswered.
      ASSERT_TRUE(runUntil([&] { return !received(kReceiverNS, 2).empty(); }));
      advance(LYRReceiverControlChannel::kRequestTimeout);
      expectReports({"suspended 2", "resumed alone", "app disconnected 2"});
      EXPECT_FALSE(manager_->isConnectedToApp());
      EXPECT_FALSE(webrtc->isConnected());
      ASSERT_TRUE(receiver_->clearFault("status-silent"));
      ASSERT_NE(manager_->launchApplication(kAppID, true), 0);
      expectReports({"app connected " + std::string(kAppID)});
      EXPECT_THAT(received("urn:x-cast:com.skylet.cast.receiver", 2),
                  ElementsAre("GET_STATUS receiver-0", "LAUNCH receiver-0"));
    }
    EXPECT_TRUE(manager_->isConnected());
    EXPECT_FALSE(manager_->isReconnecting());
    stopReceiver();
  }
}

// A receiver that pings: the heartbeat answers each PING with PONG, and the
// receiver's traffic keeps the sender's own PING from being needed.
TEST_F(DeviceManagerE2ETest, ReceiverPingsAreAnswered) {
  ReceiverOptions options;
  options.extraArguments = {"--ping-interval", "0.5"};
  start(options);
  manager_->connectWithInactivityTimeout(5);
  ASSERT_TRUE(runUntilReport("connected"));
  const std::string heartbeat = "urn:x-cast:com.skylet.cast.tp.heartbeat";
  ASSERT_TRUE(runUntil(
      [&] {
        auto got = received(heartbeat);
        return std::count(got.begin(), got.end(), "PONG transport-0") >= 6;
      },
      10));
  EXPECT_THAT(received(heartbeat), ::testing::Each("PONG transport-0"))
      << "no PING of the sender's own: the receiver was never silent for 2.5 s";
  EXPECT_TRUE(manager_->isConnected());
  EXPECT_THAT(recorder_->take(), ElementsAre("connected"));
}

}  // namespace
