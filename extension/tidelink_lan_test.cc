// Tidelink in the namespace LAN (tests/lan/lan.py): tidelink with its
// synthetic screen in the sender namespace, the stand-in receiver advertised
// by DNS-SD in the other. The receiver restarts (killed and started again
// at once at the same address and port, as a receiver that reboots: the
// cast channel can be restored, but the mirroring session is gone), takes
// only sound, refuses or never answers (what the exit status says), or
// stops dead while tidelink is asked to stop; or tidelink's standard error
// stops being read while it is asked to stop.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
#include "platform/replaykit/testing/blocked_output.h"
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
    // Sound goes with the pictures wherever the test starts a sound source.
    ASSERT_TRUE(store->setBool("audio", true));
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

  // Tidelink with the synthetic screen and, unless `extra` says otherwise
  // (a later --sound wins), no sound.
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

  // The stand-in receiver's process: the child of this test running
  // receiver.py (the harness starts it through `ip netns exec`, which
  // becomes the interpreter). -1 when there is none.
  static pid_t ReceiverProcess() {
    pid_t found = -1;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    while (dirent* entry = readdir(proc)) {
      const std::string name = entry->d_name;
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = test_support::ReadFile("/proc/" + name + "/stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      int parent = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1 || parent != getpid()) continue;
      if (test_support::ReadFile("/proc/" + name + "/cmdline").find("receiver.py") != std::string::npos) {
        found = std::stoi(name);
      }
    }
    closedir(proc);
    return found;
  }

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

// The exit status says what reached the receiver: a broadcast whose sound
// alone reached it mirrored (0); one of which nothing reached it, refused
// or never answered, ends 3, and its last line and the status file's last
// word say why, not what ended it.
TEST_F(TidelinkLanTest, TheExitStatusSaysWhatReachedTheReceiver) {
  using Step = platform::BroadcastStatus::Step;
  struct Row {
    const char* name;
    const char* answer;
    int exit_status;
    // The last word, or "" where the broadcast mirrored ("stopped" then).
    std::string why;
  } rows[] = {
      {"sound only", "audio-only", 0, ""},
      {"refused", "reject", 3, "nothing reached the receiver (the receiver refused the session)"},
      // The offer goes unanswered for the channel's 10 s answer limit.
      {"never answers", "silent", 3,
       "nothing reached the receiver (the receiver did not answer the offer)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(receiver_->setAnswerMode(row.answer));
    // Long enough for a start on a loaded machine and the offer's answer
    // limit; the sound-only row ends as asked once sound was acknowledged.
    ASSERT_NO_FATAL_FAILURE(StartTidelink({"--sound", "sine", "--duration", "25"}));
    EXPECT_EQ(WaitForExit(90), row.exit_status) << Log();
    auto status = Status();
    ASSERT_TRUE(status) << Log();
    EXPECT_EQ(status->step, Step::kStopped);
    const std::string log = Log();
    if (row.why.empty()) {
      EXPECT_EQ(status->reason, "the set duration has passed");
      EXPECT_EQ(log.find("nothing reached"), std::string::npos) << log;
      auto audio = receiver_->mediaStream("audio", false);
      ASSERT_FALSE(audio.is_null()) << log;
      EXPECT_GT(audio["acks_sent"].get<int>(), 0) << log;
    } else {
      EXPECT_EQ(status->reason, row.why) << log;
      EXPECT_NE(log.find("tidelink: " + row.why + "\n"), std::string::npos) << log;
    }
    test_support::KillAndReap(&pid_);
    // Each row starts from a receiver with nothing open.
    receiver_->stop();
    receiver_ = StartReceiver(0);
    ASSERT_TRUE(receiver_);
  }
}

// A stop never waits on a receiver that went silent: asked to stop while
// its receiver is stopped dead (SIGSTOP: its connections half-open, no
// feedback, no answer), tidelink ends within a few seconds, each time,
// whether the receiver took pictures and sound or sound alone, and whether
// it had been noticed lost yet or not.
TEST_F(TidelinkLanTest, AStopEndsWhileTheReceiverIsStoppedDead) {
  struct Row {
    const char* name;
    const char* answer;
    // SIGTERM once tidelink said the receiver is lost (after its 3 s of
    // silence), or at once.
    bool lost_first;
    // Tidelink itself stalled this long (SIGSTOP) as the receiver stops,
    // as when the whole machine stalls: its timers are all late at once.
    int stall_seconds;
  } rows[] = {
      {"pictures and sound, at once", "ok", false, 0},
      {"pictures and sound, once lost", "ok", true, 0},
      {"sound only, at once", "audio-only", false, 0},
      {"sound only, once lost", "audio-only", true, 0},
      {"sound only, after a stall", "audio-only", false, 9},
      {"pictures and sound, after a stall", "ok", false, 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(receiver_->setAnswerMode(row.answer));
    ASSERT_NO_FATAL_FAILURE(StartTidelink({"--sound", "sine", "--duration", "600"}));
    const char* kind = std::string(row.answer) == "ok" ? "video" : "audio";
    ASSERT_TRUE(receiver_->waitForMedia(
        kind, [](const nlohmann::json& s) { return s["acks_sent"].get<int>() >= 5; },
        std::chrono::seconds(60)))
        << Log();
    const pid_t receiver = ReceiverProcess();
    ASSERT_GT(receiver, 0);
    ASSERT_EQ(kill(receiver, SIGSTOP), 0);
    if (row.stall_seconds > 0) {
      ASSERT_EQ(kill(pid_, SIGSTOP), 0);
      std::this_thread::sleep_for(std::chrono::seconds(row.stall_seconds));  // the stall itself
      ASSERT_EQ(kill(pid_, SIGCONT), 0);
    }
    if (row.lost_first) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (Log().find("receiver lost") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling a child's log
      }
      ASSERT_NE(Log().find("receiver lost"), std::string::npos) << Log();
    }
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    const auto asked = std::chrono::steady_clock::now();
    const int exit_status = WaitForExit(10);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    kill(receiver, SIGCONT);
    EXPECT_NE(exit_status, -1) << "still running " << took << " s after SIGTERM: " << Log();
    EXPECT_NE(Log().find("ending the broadcast: asked to stop"), std::string::npos) << Log();
    test_support::KillAndReap(&pid_);
    receiver_->stop();
    receiver_ = StartReceiver(0);
    ASSERT_TRUE(receiver_);
  }
}

// SIGTERM after the stream began, while standard error takes nothing (a
// pipe whose reader stopped reading mid-broadcast): the main thread is
// stuck writing a line, yet the process ends at the stop limit with 128 +
// SIGTERM, and the status file's last word says it was ended at once.
TEST_F(TidelinkLanTest, AStopEndsWithinItsLimitWhenStandardErrorIsNoLongerRead) {
  using Step = platform::BroadcastStatus::Step;
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  pid_ = fork();
  ASSERT_GE(pid_, 0);
  if (pid_ == 0) {
    dup2(output[1], 1);
    dup2(output[1], 2);
    execl(TIDELINK_PATH, TIDELINK_PATH, "--source", "synthetic", "--sound", "sine", "--duration", "600",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(WaitForStatus([](const platform::BroadcastStatus& s) { return s.step == Step::kStreaming; },
                            60));
  // Its reader stops: what tidelink writes next waits for ever.
  ASSERT_TRUE(platform::replaykit::testing::FillPipe(output[1]));
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  const auto asked = std::chrono::steady_clock::now();
  const int exit_status = WaitForExit(20);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  close(output[0]);
  close(output[1]);
  std::printf("a stop with standard error no longer read (streaming): exit %d after %.2f s\n", exit_status,
              took);
  // 143 from the process itself, not from the signal: its last word says so.
  EXPECT_EQ(exit_status, 143) << "still running " << took << " s after SIGTERM";
  auto last = Status();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->step, Step::kStopped);
  EXPECT_EQ(last->reason, "stopped at once (not ended within 5 s of being asked to)");
  EXPECT_EQ(last->receiver_id, kReceiverId);
}

}  // namespace

