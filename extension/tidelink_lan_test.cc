// Tidelink in the namespace LAN (tests/lan/lan.py) against a receiver that
// restarts: tidelink with its synthetic screen in the sender namespace, the
// stand-in receiver advertised by DNS-SD in the other. The receiver is
// killed and started again at once at the same address and port, as a
// receiver that reboots or whose system restarts its cast service: the
// cast channel can be restored, but the mirroring session is gone.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/broadcast_status.h"
#include "platform/foundation/user_defaults.h"
#include "tests/receiver/receiver_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/xdg_folders.h"

namespace {

constexpr const char* kReceiverId = "beamtide-stand-in-0";

std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class TidelinkLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Environment("BEAMTIDE_LAN_CONTROL").empty()) GTEST_SKIP() << "not inside lan.py";
    folders_.emplace("tidelink-lan", test_support::XdgFolders::Variables{{"XDG_CONFIG_HOME", "config"},
                                                                         {"XDG_RUNTIME_DIR", "run"}});
    ASSERT_FALSE(folders_->root().empty());
    dir_ = folders_->root();
    std::filesystem::create_directories(dir_ + "/run");
    auto store = platform::UserDefaults::Open("group.beamtide");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->setString("deviceID", kReceiverId));
    ASSERT_TRUE(store->setString("friendlyName", "Beamtide Stand-in"));
    ASSERT_TRUE(store->setInteger("framerate", 30));
    receiver_ = StartReceiver(0);
    ASSERT_TRUE(receiver_);
  }

  void TearDown() override {
    test_support::KillAndReap(&pid_);
    if (receiver_) receiver_->stop();
    folders_.reset();
  }

  // The stand-in receiver advertised in the receiver namespace, on `port`
  // (0: a free one).
  std::unique_ptr<beamtide::testing::ReceiverHarness> StartReceiver(uint16_t port) {
    beamtide::testing::ReceiverOptions options;
    options.host = Environment("BEAMTIDE_LAN_RECEIVER_ADDRESS");
    options.port = port;
    options.commandPrefix = {"ip", "netns", "exec", Environment("BEAMTIDE_LAN_RECEIVER_NAMESPACE")};
    options.extraArguments = {"--advertise"};
    std::string error;
    auto receiver = beamtide::testing::ReceiverHarness::start(options, &error);
    EXPECT_TRUE(receiver) << error;
    return receiver;
  }

  void StartTidelink(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {TIDELINK_PATH, "--source", "synthetic", "--sound", "none"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = test_support::SpawnWithLog(args, dir_ + "/tidelink.log");
    ASSERT_GE(pid_, 0);
  }

  std::string Log() { return test_support::ReadFile(dir_ + "/tidelink.log"); }

  std::optional<platform::BroadcastStatus> Status() {
    std::string error;
    return platform::ReadBroadcastStatus(dir_ + "/run/beamtide/tidelink.status", &error);
  }

  // Polls the status file until `want` holds (true) or the time runs out,
  // recording every state seen on the way.
  bool WaitForStatus(const std::function<bool(const platform::BroadcastStatus&)>& want,
                     double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      auto status = Status();
      if (status) {
        if (seen_.empty() || !(seen_.back() == *status)) seen_.push_back(*status);
        if (want(*status)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling a child's file
    }
    return false;
  }

  // The exit status once tidelink ended by itself within `seconds`; -1
  // when it did not.
  int WaitForExit(double seconds) { return test_support::WaitForExitOf(&pid_, seconds); }

  std::optional<test_support::XdgFolders> folders_;
  std::string dir_;
  std::unique_ptr<beamtide::testing::ReceiverHarness> receiver_;
  pid_t pid_ = -1;
  std::vector<platform::BroadcastStatus> seen_;
};

// Killed and restarted at once, the receiver answers again, but without
// the mirroring session: tidelink never says the stream is back, goes idle
// at once saying the receiver restarted, and the app is shown the same.
// No LAUNCH or OFFER goes to the restarted receiver.
TEST_F(TidelinkLanTest, AReceiverRestartedAtOnceIsNoStreamAgain) {
  using Step = platform::BroadcastStatus::Step;
  ASSERT_NO_FATAL_FAILURE(StartTidelink({"--duration", "120"}));
  ASSERT_TRUE(WaitForStatus([](const platform::BroadcastStatus& s) { return s.step == Step::kStreaming; },
                            60))
      << Log();
  // The receiver has taken pictures before it goes.
  ASSERT_TRUE(receiver_->waitForMedia(
      "video", [](const nlohmann::json& s) { return s["acks_sent"].get<int>() >= 5; },
      std::chrono::seconds(20)))
      << Log();
  const size_t streaming_seen = seen_.size();
  const uint16_t port = receiver_->port();
  receiver_->stop();
  receiver_ = StartReceiver(port);
  ASSERT_TRUE(receiver_);

  const std::string reason = "the receiver restarted: its mirroring session is gone";
  EXPECT_TRUE(WaitForStatus(
      [&](const platform::BroadcastStatus& s) { return s.step == Step::kIdle && s.reason == reason; },
      60))
      << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("tidelink: idling until the broadcast is stopped: " + reason), std::string::npos)
      << log;
  EXPECT_EQ(log.find("streaming again"), std::string::npos) << log;
  for (size_t i = streaming_seen; i < seen_.size(); ++i) {
    EXPECT_NE(seen_[i].step, Step::kStreaming) << "state " << i << " after the restart: " << log;
  }
  // Reconnected to, but nothing launched or offered there.
  EXPECT_TRUE(receiver_->waitForLogLine(
      [](const nlohmann::json& l) { return l.value("event", "") == "open"; },
      std::chrono::seconds(10)));
  for (const auto& record : receiver_->records()) {
    EXPECT_NE(record.type(), "LAUNCH");
    EXPECT_NE(record.type(), "OFFER");
  }

  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(30), 0) << "pictures were sent before the restart: " << Log();
}

}  // namespace
