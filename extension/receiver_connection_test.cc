// The receiver connection against the stand-in receiver on loopback: the
// device is handed over as the scanner would, the session comes from a fake
// (the streaming stack has tests of its own), everything else is real: TLS,
// device authentication, LAUNCH, OFFER and ANSWER, STOP and the leave.
#include "extension/receiver_connection.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/channel/device.h"
#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "platform/runloop/testing/run_until.h"
#include "tests/receiver/receiver_harness.h"

namespace {

using beamtide::testing::ReceiverHarness;

// A session that notes, as it goes, what the connection's device manager
// had done by then.
class WitnessSession : public FakeRemoteDisplaySession {
 public:
  WitnessSession(std::shared_ptr<LYRRemoteDisplayConfiguration> c, std::vector<std::string>* events,
                 std::function<bool()> managerConnected)
      : FakeRemoteDisplaySession(std::move(c)),
        events_(events),
        manager_connected_(std::move(managerConnected)) {}
  ~WitnessSession() override {
    events_->push_back(std::string("session released, manager ") +
                       (manager_connected_() ? "connected" : "gone"));
  }

 private:
  std::vector<std::string>* events_;
  std::function<bool()> manager_connected_;
};

class ReceiverConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    receiver_ = ReceiverHarness::start({}, &error);
    ASSERT_TRUE(receiver_) << error;
  }

  std::shared_ptr<ReceiverConnection> Make(BroadcastSettings settings) {
    ReceiverConnection::Options options;
    options.status = [this](const std::string& line) { lines_.push_back(line); };
    options.session = [this](std::shared_ptr<LYRRemoteDisplaySession> s, const std::string& why) {
      session_ = std::move(s);
      events_.push_back(session_ ? "session" : "no session: " + why);
    };
    options.makeScanner = [] { return nullptr; };
    options.sessionFactory = [this](const std::shared_ptr<LYRRemoteDisplayConfiguration>& c) {
      std::weak_ptr<ReceiverConnection> weak = connection_;
      return std::make_shared<WitnessSession>(c, &events_, [weak] {
        auto connection = weak.lock();
        return connection && connection->deviceManager() &&
               connection->deviceManager()->isConnected();
      });
    };
    connection_ = ReceiverConnection::create(std::move(settings), std::move(options));
    return connection_;
  }

  std::shared_ptr<LYRDevice> Device(const std::string& id) {
    auto device = LYRDevice::create(receiver_->host(), receiver_->port());
    device->setDeviceID(id);
    device->setFriendlyName("Stand-in " + id);
    return device;
  }

  bool Received(const std::string& type) const {
    for (const auto& r : receiver_->records()) {
      if (r.type() == type) return true;
    }
    return false;
  }

  std::unique_ptr<ReceiverHarness> receiver_;
  std::shared_ptr<ReceiverConnection> connection_;
  std::shared_ptr<LYRRemoteDisplaySession> session_;
  std::vector<std::string> lines_;
  std::vector<std::string> events_;
};

// Only the chosen receiver is connected; the session it accepts is handed
// on; the broadcast's end stops the receiver application (STOP with the
// session id), leaves, and only then lets the session go.
TEST_F(ReceiverConnectionTest, TheChosenReceiverStreamsAndTheEndStopsItsApplicationFirst) {
  BroadcastSettings settings;
  settings.deviceID = "chosen";
  auto connection = Make(settings);
  connection->deviceDidComeOnline(Device("another"));
  EXPECT_EQ(connection->deviceManager(), nullptr) << "a receiver not chosen is never connected";

  connection->deviceDidComeOnline(Device("chosen"));
  ASSERT_TRUE(platform::runLoopUntil([&] { return session_ != nullptr; }, 20));
  EXPECT_TRUE(connection->streaming());
  EXPECT_TRUE(Received("LAUNCH"));
  EXPECT_TRUE(Received("OFFER"));
  const auto session_id = connection->deviceManager()->applicationSessionID();
  ASSERT_TRUE(session_id);

  connection->finish();
  EXPECT_FALSE(connection->streaming());
  // Nothing but this test holds the session now.
  session_.reset();
  EXPECT_NE(std::find(events_.begin(), events_.end(), "session released, manager gone"),
            events_.end())
      << ::testing::PrintToString(events_);
  EXPECT_EQ(std::find(events_.begin(), events_.end(), "session released, manager connected"),
            events_.end())
      << ::testing::PrintToString(events_);
  ASSERT_TRUE(receiver_->waitForRecord([&](const beamtide::testing::ReceivedRecord& r) {
    return r.type() == "STOP" && r.json().value("sessionId", "") == *session_id;
  }));
  // The STOP went out before the leave closed the virtual connection.
  ASSERT_TRUE(receiver_->waitForRecord(
      [](const beamtide::testing::ReceivedRecord& r) { return r.type() == "CLOSE"; }));
  size_t stop_at = 0, close_at = 0;
  const auto records = receiver_->records();
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].type() == "STOP" && stop_at == 0) stop_at = i + 1;
    if (records[i].type() == "CLOSE") close_at = i + 1;
  }
  EXPECT_LT(stop_at, close_at);
}

// A refused OFFER ends the attempt: no session, the receiver application is
// stopped and the connection left, and the person is told.
TEST_F(ReceiverConnectionTest, ARefusedOfferLeavesTheReceiver) {
  ASSERT_TRUE(receiver_->setAnswerMode("reject"));
  auto connection = Make({});
  connection->deviceDidComeOnline(Device("any"));
  ASSERT_TRUE(platform::runLoopUntil(
      [&] {
        return std::find(events_.begin(), events_.end(),
                         "no session: the receiver refused the session") != events_.end();
      },
      20));
  EXPECT_EQ(session_, nullptr);
  EXPECT_TRUE(receiver_->waitForRecord(
      [](const beamtide::testing::ReceivedRecord& r) { return r.type() == "STOP"; }));
}

}  // namespace
