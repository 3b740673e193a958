#include "app/broadcast_launcher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/broadcast_monitor.h"
#include "app/testing/fakes.h"
#include "platform/foundation/broadcast_status.h"
#include "platform/foundation/pid_lock_file.h"

extern char** environ;

namespace app {
namespace {

// Starts the stand-in host as the app starts the real one: detached, no
// arguments; the test reaps it.
class BroadcastLauncherTest : public ::testing::Test {
 protected:
  bool spawn(std::string* error, pid_t* pid) {
    char* argv[] = {const_cast<char*>(program_), const_cast<char*>(argument_), nullptr};
    if (posix_spawn(&child_, path_, nullptr, nullptr, argv, environ) != 0) {
      *error = "spawn failed";
      return false;
    }
    *pid = child_;
    return true;
  }
  // Waits for the child's lock without sleeping: blocks in waitpid with
  // WNOHANG off only once it should have ended.
  void waitForLock() {
    while (!platform::PidLockFile::RunningPid("tidelink")) {
      int status = 0;
      ASSERT_EQ(waitpid(child_, &status, WNOHANG), 0)
          << "the stand-in ended early with status " << status;
      sched_yield();
    }
  }
  int reap() {
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = 0;
    return status;
  }
  // A check that failed midway leaves no child behind to hold the test
  // runner's output open.
  void TearDown() override {
    if (child_ > 0 && waitpid(child_, nullptr, WNOHANG) == 0) {
      kill(child_, SIGKILL);
      reap();
    }
  }

  testing::TempConfigHome home_;
  const char* path_ = STAND_IN_TIDELINK;
  const char* program_ = STAND_IN_TIDELINK;
  const char* argument_ = nullptr;
  pid_t child_ = 0;
  TidelinkLauncher launcher_{[this](std::string* error, pid_t* pid) { return spawn(error, pid); }};
};

TEST_F(BroadcastLauncherTest, StartsStopsAndRefusesASecondBroadcast) {
  EXPECT_FALSE(launcher_.isRunning());
  std::string error;
  EXPECT_FALSE(launcher_.stop(&error));
  EXPECT_EQ(error, "no broadcast is running");

  ASSERT_TRUE(launcher_.start(&error)) << error;
  waitForLock();
  EXPECT_EQ(launcher_.runningPid(), child_);
  EXPECT_FALSE(launcher_.start(&error));
  EXPECT_EQ(error, "a broadcast is already running");

  ASSERT_TRUE(launcher_.stop(&error)) << error;
  int status = reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(launcher_.isRunning());
}

TEST_F(BroadcastLauncherTest, AHostThatDiedIsNotRunningAndItsPidIsNeverSignalled) {
  std::string error;
  ASSERT_TRUE(launcher_.start(&error));
  waitForLock();
  kill(child_, SIGKILL);
  reap();
  EXPECT_FALSE(launcher_.isRunning());
  EXPECT_FALSE(launcher_.stop(&error));
}

// A host without the lock is seen, and stopped, through the process the
// launcher started, as long as that process still runs the host's program;
// what a process calls itself in its arguments does not count.
TEST_F(BroadcastLauncherTest, AHostWithoutTheLockIsSeenThroughTheStartedProcess) {
  // A program named tidelink that takes no lock.
  const std::string lockless = home_.root() + "/tidelink";
  std::filesystem::copy_file("/bin/sleep", lockless);
  path_ = lockless.c_str();
  program_ = "sleep";
  argument_ = "600";
  std::string error;
  // Checked at once: a just-started process must already count as the host.
  ASSERT_TRUE(launcher_.start(&error)) << error;
  EXPECT_EQ(launcher_.runningPid(), child_);
  ASSERT_TRUE(launcher_.stop(&error)) << error;
  int status = reap();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(launcher_.isRunning());

  // Another program under the started pid, though it calls itself tidelink,
  // is never taken for the host.
  path_ = "/bin/sleep";
  program_ = "tidelink";
  ASSERT_TRUE(launcher_.start(&error)) << error;
  EXPECT_FALSE(launcher_.isRunning());
  EXPECT_FALSE(TidelinkLauncher::IsRunningProgram(child_, "tidelink"));
  EXPECT_TRUE(TidelinkLauncher::IsRunningProgram(child_, "sleep"));
  kill(child_, SIGKILL);
  // Ended but not reaped, it is a zombie: no longer running.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(TidelinkLauncher::IsRunningProgram(child_, "sleep"));
  reap();
}

// A host that ends with a final state is collected as well as one that
// ends without: the monitor's polls leave no zombie behind while the app
// runs on.
TEST_F(BroadcastLauncherTest, AHostThatSaidHowItEndedIsCollectedToo) {
  testing::ManualScheduler scheduler;
  const std::string path = platform::BroadcastStatusPath(TidelinkLauncher::kProgram).value();
  auto monitor = BroadcastMonitor::create(launcher_, scheduler, path);
  monitor->start();
  std::string error;
  ASSERT_TRUE(launcher_.start(&error)) << error;
  monitor->noteStarted();
  waitForLock();
  // Its final words, written before its lock goes, as the host does.
  platform::BroadcastStatus last;
  last.pid = child_;
  last.step = platform::BroadcastStatus::Step::kStopped;
  last.reason = "stopped";
  ASSERT_TRUE(platform::WriteBroadcastStatus(path, last, &error)) << error;
  kill(child_, SIGTERM);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOWAIT), 0);
  scheduler.advance(BroadcastMonitor::kPollSeconds);
  EXPECT_EQ(DescribeBroadcast(monitor->state()), "Broadcast ended: stopped");
  EXPECT_EQ(waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT), -1)
      << "left a zombie";
  EXPECT_EQ(errno, ECHILD);
  child_ = 0;
}

// The app's own spawn: the host runs in a session of its own, and its end is
// collected with its status (a host that ends without a final state is
// shown with it).
TEST_F(BroadcastLauncherTest, TheAppsSpawnCollectsHowTheHostEnded) {
  TidelinkLauncher launcher([](std::string* error, pid_t* pid) {
    return TidelinkLauncher::SpawnHost(STAND_IN_TIDELINK, error, pid);
  });
  std::string error;
  ASSERT_TRUE(launcher.start(&error)) << error;
  ASSERT_TRUE(launcher.startedPid());
  child_ = *launcher.startedPid();
  waitForLock();
  EXPECT_EQ(getsid(child_), child_);
  EXPECT_EQ(launcher.hostEnd(child_).kind, BroadcastLauncher::HostEnd::Kind::kRunning);
  kill(child_, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOWAIT), 0);
  BroadcastLauncher::HostEnd end = launcher.hostEnd(child_);
  ASSERT_EQ(end.kind, BroadcastLauncher::HostEnd::Kind::kEnded);
  EXPECT_TRUE(WIFSIGNALED(end.waitStatus) && WTERMSIG(end.waitStatus) == SIGKILL);
  // Asked again, the same answer; a process it never started is unknown.
  EXPECT_EQ(launcher.hostEnd(child_).waitStatus, end.waitStatus);
  EXPECT_EQ(launcher.hostEnd(getpid()).kind, BroadcastLauncher::HostEnd::Kind::kUnknown);
  child_ = 0;

  EXPECT_FALSE(TidelinkLauncher::SpawnHost(home_.root() + "/missing", &error, &child_));
  EXPECT_NE(error.find("cannot run"), std::string::npos);
  child_ = 0;
}

}  // namespace
}  // namespace app
