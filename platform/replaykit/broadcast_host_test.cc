#include "platform/replaykit/broadcast_host.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace platform::replaykit {
namespace {

// The host's lock is the one the app reads to show and stop the broadcast.
TEST(BroadcastHostTest, OneBroadcastAtATimeThroughTheLockTheAppReads) {
  char pattern[] = "/tmp/broadcast-host-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("XDG_RUNTIME_DIR", pattern, 1);
  EXPECT_EQ(PidLockFile::RunningPid("tidelink"), std::nullopt);

  std::string why;
  std::unique_ptr<PidLockFile> lock = BroadcastHost::TakeLock(&why);
  ASSERT_NE(lock, nullptr) << why;
  EXPECT_EQ(lock->path(), std::string(pattern) + "/beamtide/tidelink.lock");
  EXPECT_EQ(PidLockFile::RunningPid("tidelink"), getpid());

  EXPECT_EQ(BroadcastHost::TakeLock(&why), nullptr);
  EXPECT_EQ(why, "a broadcast is already running (pid " + std::to_string(getpid()) + ")");

  lock.reset();
  EXPECT_EQ(PidLockFile::RunningPid("tidelink"), std::nullopt);
  std::unique_ptr<PidLockFile> again = BroadcastHost::TakeLock(&why);
  EXPECT_NE(again, nullptr) << why;
  again.reset();

  unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(pattern);
}

// A screen that delivers nothing: the host only needs one that starts.
class IdleScreen : public SampleSource {
 public:
  bool start(Sink, std::string*) override { return true; }
  void stop() override {}
  std::string description() const override { return "an idle screen"; }
};

// A handler whose end never comes: broadcastFinished tells the test it
// began, then blocks.
class StuckHandler : public BroadcastSampleHandler {
 public:
  explicit StuckHandler(int fd) : fd_(fd) {}
  void broadcastStarted() override { (void)!write(fd_, "s", 1); }
  void broadcastFinished() override {
    (void)!write(fd_, "f", 1);
    pause();
  }
  void processSampleBuffer(const std::shared_ptr<const BroadcastSample>&, SampleBufferType) override {}

 private:
  int fd_;
};

// The first SIGINT asks for an orderly end; a second one while that end
// hangs ends the process at once, with the interrupt's status and the last
// word said.
TEST(BroadcastHostTest, ASecondInterruptWhileStoppingEndsAtOnce) {
  char pattern[] = "/tmp/broadcast-host-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  int events[2];
  ASSERT_EQ(pipe(events), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("XDG_RUNTIME_DIR", pattern, 1);
    BroadcastHost::Options options;
    options.screen = std::make_unique<IdleScreen>();
    const int fd = events[1];
    options.makeHandler = [fd] { return std::make_shared<StuckHandler>(fd); };
    options.say = [](const std::string&) {};
    options.stopped = [fd](const std::string& reason) {
      if (reason == "stopped at once (interrupted twice)") (void)!write(fd, "x", 1);
    };
    BroadcastHost host(std::move(options));
    _exit(host.run());
  }
  close(events[1]);
  auto next = [&] {
    char c = 0;
    return read(events[0], &c, 1) == 1 ? c : '?';
  };
  ASSERT_EQ(next(), 's');
  kill(child, SIGINT);
  ASSERT_EQ(next(), 'f') << "the orderly end began";
  kill(child, SIGINT);
  EXPECT_EQ(next(), 'x') << "the last word was said";
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a child
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  ASSERT_TRUE(ended) << "the second interrupt did not end the process";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), BroadcastHost::kForcedExitStatus);
  close(events[0]);
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace platform::replaykit
