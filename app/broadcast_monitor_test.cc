#include "app/broadcast_monitor.h"

#include <sys/wait.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/testing/fakes.h"
#include "platform/foundation/broadcast_status.h"

namespace app {
namespace {

using namespace app::testing;
using Phase = BroadcastState::Phase;
using Step = platform::BroadcastStatus::Step;

// The monitor over a scripted host (its lock through the fake launcher) and
// a real status file that the test writes as the host would.
class BroadcastMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.root() + "/beamtide");
    monitor_->setListener([this](const BroadcastState& s) { seen_.push_back(s); });
    monitor_->start();
  }
  void write(Step step, const std::string& name, const std::string& reason = "", bool sound = false,
             std::optional<pid_t> pid = std::nullopt) {
    platform::BroadcastStatus status;
    status.pid = pid.value_or(launcher_.pid.value_or(launcher_.started.value_or(0)));
    status.step = step;
    status.receiver_name = name;
    status.receiver_id = name.empty() ? "" : "id-" + name;
    status.reason = reason;
    status.sound = sound;
    std::string error;
    ASSERT_TRUE(platform::WriteBroadcastStatus(path_, status, &error)) << error;
  }
  void start() {
    std::string error;
    ASSERT_TRUE(launcher_.start(&error));
    monitor_->noteStarted();
  }
  std::string shown() {
    scheduler_.advance(BroadcastMonitor::kPollSeconds);
    return DescribeBroadcast(monitor_->state());
  }

  TempConfigHome home_;
  ManualScheduler scheduler_;
  FakeLauncher launcher_;
  std::string path_ = home_.root() + "/beamtide/tidelink.status";
  std::shared_ptr<BroadcastMonitor> monitor_ = BroadcastMonitor::create(launcher_, scheduler_, path_);
  std::vector<BroadcastState> seen_;
};

TEST_F(BroadcastMonitorTest, EveryStepOfTheHostIsShownAsItSaidIt) {
  EXPECT_EQ(shown(), "Not broadcasting");
  start();
  EXPECT_EQ(monitor_->state().phase, Phase::kStarting);
  EXPECT_TRUE(monitor_->state().hostRunning);
  EXPECT_EQ(shown(), "Starting the broadcast…");
  write(Step::kWaiting, "Kitchen");
  EXPECT_EQ(shown(), "Waiting for Kitchen");
  write(Step::kConnecting, "Kitchen");
  EXPECT_EQ(shown(), "Connecting to Kitchen…");
  write(Step::kStreaming, "Kitchen", "", true);
  EXPECT_EQ(shown(), "Streaming to Kitchen with sound");
  write(Step::kWaiting, "Kitchen", "the receiver was lost");
  EXPECT_EQ(shown(), "Waiting for Kitchen: the receiver was lost");
  // Nothing waits any more: the person is told to stop or restart.
  write(Step::kIdle, "Kitchen", "the connection failed");
  EXPECT_EQ(shown(),
            "Not streaming to Kitchen: the connection failed. Stop the broadcast, or stop it and "
            "start it again.");
  EXPECT_TRUE(monitor_->state().hostRunning);
  // The final state while the host still holds its lock, then without it.
  write(Step::kStopped, "Kitchen", "stopped");
  EXPECT_EQ(shown(), "Broadcast ended: stopped");
  EXPECT_TRUE(monitor_->state().hostRunning);
  launcher_.pid.reset();
  EXPECT_EQ(shown(), "Broadcast ended: stopped");
  EXPECT_FALSE(monitor_->state().hostRunning);
  // Each change was told once, in order; polls without news told nothing.
  std::vector<Phase> phases;
  for (const auto& s : seen_) phases.push_back(s.phase);
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::kStarting, Phase::kWaiting, Phase::kConnecting,
                                        Phase::kStreaming, Phase::kWaiting, Phase::kIdle,
                                        Phase::kEnded, Phase::kEnded}));
  scheduler_.advance(5);
  EXPECT_EQ(seen_.size(), phases.size());
}

// A host that ends without a final state is shown as ended with its exit
// status, once it has really ended; what it said last is not kept as true.
TEST_F(BroadcastMonitorTest, AHostThatEndsWithoutAFinalStateShowsItsExitStatus) {
  struct Row {
    const char* name;
    BroadcastLauncher::HostEnd end;
    const char* shown;
  } rows[] = {
      {"exit code", {BroadcastLauncher::HostEnd::Kind::kEnded, 3 << 8},
       "Broadcast ended: Tidelink exited with status 3 without saying why"},
      {"signal", {BroadcastLauncher::HostEnd::Kind::kEnded, SIGKILL},
       "Broadcast ended: Tidelink was ended by signal 9 without saying why"},
      {"not started here", {}, "Broadcast ended without saying why"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start();
    write(Step::kStreaming, "Kitchen", "", true);
    EXPECT_EQ(shown(), "Streaming to Kitchen with sound");
    // The lock went, but the process has not been collected yet: still the
    // last state, not an end without a status.
    launcher_.end({BroadcastLauncher::HostEnd::Kind::kRunning});
    EXPECT_EQ(shown(), "Streaming to Kitchen with sound");
    launcher_.ends[*launcher_.started] = row.end;
    EXPECT_EQ(shown(), row.shown);
    EXPECT_EQ(monitor_->state().receiverName, "Kitchen");
    EXPECT_FALSE(monitor_->state().hostRunning);
  }
}

TEST_F(BroadcastMonitorTest, StatesOfOtherProcessesAreIgnored) {
  // Left over from an earlier host: nothing is running, nothing is shown.
  write(Step::kStreaming, "Old", "", true, 99);
  EXPECT_EQ(shown(), "Not broadcasting");
  start();
  EXPECT_EQ(shown(), "Starting the broadcast…");
  // A file that is not a whole state tells nothing either.
  std::ofstream(path_) << "{\"pid\": " << *launcher_.pid << ", \"step\": \"stream";
  EXPECT_EQ(shown(), "Starting the broadcast…");
  write(Step::kConnecting, "New");
  EXPECT_EQ(shown(), "Connecting to New…");
  // A new broadcast starts from "starting", not from the last one's end.
  write(Step::kStopped, "New", "could not connect to New");
  launcher_.pid.reset();
  EXPECT_EQ(shown(), "Broadcast ended: could not connect to New");
  start();
  EXPECT_EQ(monitor_->state().phase, Phase::kStarting);
  EXPECT_EQ(shown(), "Starting the broadcast…");
}

// A host found running when the app starts is watched like one it started.
TEST_F(BroadcastMonitorTest, AHostRunningBeforeTheAppIsFollowed) {
  launcher_.pid = 555;
  write(Step::kStreaming, "Den", "", false);
  EXPECT_EQ(shown(), "Streaming to Den without sound");
  launcher_.end({});
  EXPECT_EQ(shown(), "Broadcast ended without saying why");
}

TEST(BroadcastDescriptionTest, Lines) {
  struct Row {
    BroadcastState state;
    const char* line;
  } rows[] = {
      {{Phase::kWaiting, true, "", false, false, "", {}, "", ""}, "Waiting for the receiver"},
      {{Phase::kWaiting, true, "", false, false, "the DNS-SD daemon is not running", {}, "", ""},
       "Waiting for the receiver: the DNS-SD daemon is not running"},
      {{Phase::kStreaming, true, "TV", false, true, "", {}, "", ""},
       "Streaming to TV without sound (resumed after an interruption)"},
      {{Phase::kEnded, false, "TV", false, false, "the receiver refused the session", {}, "", ""},
       "Broadcast ended: the receiver refused the session"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(DescribeBroadcast(row.state), row.line);
  }
}

// The question before the app leaves a running broadcast says what the
// broadcast does: one that streams no more is not called running.
TEST(BroadcastDescriptionTest, TheStopQuestionSaysWhatIsTrue) {
  struct Row {
    BroadcastState state;
    const char* question;
  } rows[] = {
      {{Phase::kIdle, true, "Gone Stick", false, false, "the receiver was lost", {}, "", ""},
       "The broadcast to Gone Stick no longer streams, but it has not been stopped. Stop it?"},
      {{Phase::kStreaming, true, "TV", true, false, "", {}, "", ""}, "A broadcast to TV is streaming. Stop it?"},
      {{Phase::kWaiting, true, "TV", false, false, "the receiver was lost", {}, "", ""},
       "A broadcast is waiting for TV. Stop it?"},
      {{Phase::kConnecting, true, "", false, false, "", {}, "", ""},
       "A broadcast is connecting to the receiver. Stop it?"},
      {{Phase::kStarting, true, "", false, false, "", {}, "", ""}, "A broadcast is starting. Stop it?"},
      {{Phase::kNone, true, "", false, false, "", {}, "", ""}, "A broadcast is running. Stop it?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.question);
    EXPECT_EQ(StopQuestion(row.state), row.question);
  }
}

}  // namespace
}  // namespace app
