#include "platform/replaykit/broadcast_host.h"

#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/main_queue.h"
#include "platform/replaykit/testing/xvfb_display.h"
#include "platform/replaykit/x11_screen_source.h"
#include "tests/support/xdg_folders.h"

namespace platform::replaykit {
namespace {

// One line a child process wrote to `fd`, without its newline; false at
// the end of the pipe or when none came within 20 s.
bool ReadLine(int fd, std::string* line) {
  line->clear();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20'000) != 1) return false;
    char ch = 0;
    if (read(fd, &ch, 1) != 1) return false;
    if (ch == '\n') return true;
    *line += ch;
  }
}

// The host's lock is the one the app reads to show and stop the broadcast.
TEST(BroadcastHostTest, OneBroadcastAtATimeThroughTheLockTheAppReads) {
  test_support::XdgFolders folders{"broadcast-host", {{"XDG_RUNTIME_DIR", ""}}};
  ASSERT_FALSE(folders.root().empty());
  EXPECT_EQ(PidLockFile::RunningPid("tidelink"), std::nullopt);

  std::string why;
  std::unique_ptr<PidLockFile> lock = BroadcastHost::TakeLock(&why);
  ASSERT_NE(lock, nullptr) << why;
  EXPECT_EQ(lock->path(), folders.root() + "/beamtide/tidelink.lock");
  EXPECT_EQ(PidLockFile::RunningPid("tidelink"), getpid());

  EXPECT_EQ(BroadcastHost::TakeLock(&why), nullptr);
  EXPECT_EQ(why, "a broadcast is already running (pid " + std::to_string(getpid()) + ")");

  lock.reset();
  EXPECT_EQ(PidLockFile::RunningPid("tidelink"), std::nullopt);
  std::unique_ptr<PidLockFile> again = BroadcastHost::TakeLock(&why);
  EXPECT_NE(again, nullptr) << why;
  again.reset();

  unsetenv("XDG_RUNTIME_DIR");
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
  test_support::XdgFolders folders{"broadcast-host", {{"XDG_RUNTIME_DIR", ""}}};
  ASSERT_FALSE(folders.root().empty());
  int events[2];
  ASSERT_EQ(pipe(events), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    BroadcastHost::Options options;
    options.screen = std::make_unique<IdleScreen>();
    const int fd = events[1];
    options.makeHandler = [fd] { return std::make_shared<StuckHandler>(fd); };
    options.say = [](const std::string&) {};
    options.stopped = [fd](const std::string& reason, int) {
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
}

// A handler that holds the main thread up from its start (as a call that
// blocks there, or a machine that stalls, would): it tells the test it
// began, then never lets the main thread run its loop again.
class MainThreadStuckHandler : public BroadcastSampleHandler {
 public:
  explicit MainThreadStuckHandler(int fd) : fd_(fd) {}
  void broadcastStarted() override {
    const int fd = fd_;
    dispatch::AsyncMain([fd] {
      (void)!write(fd, "s", 1);
      for (;;) pause();
    });
  }
  void broadcastFinished() override {}
  void processSampleBuffer(const std::shared_ptr<const BroadcastSample>&, SampleBufferType) override {}

 private:
  int fd_;
};

// A stop never waits on anything without end: whether the orderly end
// itself hangs or the main thread never gets to begin it, SIGTERM ends the
// process within the stop limit, with 128 + SIGTERM, saying so.
TEST(BroadcastHostTest, AStopEndsWithinItsLimitWhateverHangs) {
  struct Row {
    const char* name;
    std::function<std::shared_ptr<BroadcastSampleHandler>(int fd)> handler;
  } rows[] = {
      {"the end hangs", [](int fd) { return std::make_shared<StuckHandler>(fd); }},
      {"the main thread is held up", [](int fd) { return std::make_shared<MainThreadStuckHandler>(fd); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::XdgFolders folders{"broadcast-host", {{"XDG_RUNTIME_DIR", ""}}};
    ASSERT_FALSE(folders.root().empty());
    // The handler's start on one pipe, the host's lines on the other.
    int events[2];
    int lines[2];
    ASSERT_EQ(pipe(events), 0);
    ASSERT_EQ(pipe(lines), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(events[0]);
      close(lines[0]);
      BroadcastHost::Options options;
      options.screen = std::make_unique<IdleScreen>();
      const int fd = events[1];
      auto make = row.handler;
      options.makeHandler = [fd, make] { return make(fd); };
      const int said = lines[1];
      options.say = [said](const std::string& line) {
        const std::string l = line + "\n";
        (void)!write(said, l.data(), l.size());
      };
      BroadcastHost host(std::move(options));
      _exit(host.run());
    }
    close(events[1]);
    close(lines[1]);
    char c = 0;
    ASSERT_EQ(read(events[0], &c, 1), 1);
    ASSERT_EQ(c, 's');
    ASSERT_EQ(kill(child, SIGTERM), 0);
    const auto asked = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = false;
    // The limit, and room for a loaded machine to schedule the exit.
    const auto bound = std::chrono::seconds(BroadcastHost::kStopLimitSeconds + 10);
    while (!ended && std::chrono::steady_clock::now() - asked < bound) {
      ended = waitpid(child, &status, WNOHANG) == child;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a child
    }
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    std::string said;
    std::string line;
    while (ReadLine(lines[0], &line)) said += line + "\n";
    close(events[0]);
    close(lines[0]);
    ASSERT_TRUE(ended) << "still running " << std::chrono::duration_cast<std::chrono::seconds>(bound).count()
                       << " s after SIGTERM: " << said;
    EXPECT_GE(std::chrono::steady_clock::now() - asked,
              std::chrono::seconds(BroadcastHost::kStopLimitSeconds) - std::chrono::milliseconds(100))
        << "not before the limit";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_NE(said.find("the broadcast did not end within 5 s of being asked to: ending at once\n"),
              std::string::npos)
        << said;
  }
  unsetenv("XDG_RUNTIME_DIR");
}

// Sound sources as the host meets them: one whose server refuses, one
// that starts and then ends by itself.
class RefusedSound : public SampleSource {
 public:
  bool start(Sink, std::string* error) override {
    *error = "Connection refused";
    return false;
  }
  void stop() override {}
  std::string description() const override { return "refused sound"; }
};

class EndingSound : public SampleSource {
 public:
  ~EndingSound() override { stop(); }
  bool start(Sink, std::string*) override {
    thread_ = std::thread([this] { ended("the sound server stopped: gone", false); });
    return true;
  }
  void stop() override {
    if (thread_.joinable()) thread_.join();
  }
  std::string description() const override { return "ending sound"; }

 private:
  std::thread thread_;
};

// Writes each word on the sound it hears as one line.
class SoundWitness : public BroadcastSampleHandler {
 public:
  explicit SoundWitness(int fd) : fd_(fd) {}
  void broadcastSoundChanged(bool running, const std::string& why) override {
    const std::string line = (running ? std::string("on") : "off: " + why) + "\n";
    (void)!write(fd_, line.data(), line.size());
  }
  void processSampleBuffer(const std::shared_ptr<const BroadcastSample>&, SampleBufferType) override {}

 private:
  int fd_;
};

// The handler hears whether sound runs: that it could not start, that it
// started, and that it ended later. A broadcast is never told it has sound
// it has not got.
TEST(BroadcastHostTest, TheHandlerHearsWhetherTheSoundRuns) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SampleSource>()> sound;
    std::vector<std::string> heard;
  } cases[] = {
      {"refused", [] { return std::make_unique<RefusedSound>(); }, {"off: Connection refused"}},
      {"ends later",
       [] { return std::make_unique<EndingSound>(); },
       {"on", "off: the sound server stopped: gone"}},
      {"none asked for", [] { return nullptr; }, {"off: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::XdgFolders folders{"broadcast-host", {{"XDG_RUNTIME_DIR", ""}}};
    ASSERT_FALSE(folders.root().empty());
    int events[2];
    ASSERT_EQ(pipe(events), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(events[0]);
      BroadcastHost::Options options;
      options.screen = std::make_unique<IdleScreen>();
      options.sound = c.sound();
      const int fd = events[1];
      options.makeHandler = [fd] { return std::make_shared<SoundWitness>(fd); };
      options.say = [](const std::string&) {};
      BroadcastHost host(std::move(options));
      _exit(host.run());
    }
    close(events[1]);
    std::vector<std::string> heard;
    std::string line;
    while (heard.size() < c.heard.size() && ReadLine(events[0], &line)) heard.push_back(line);
    EXPECT_EQ(heard, c.heard);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Nothing more after the end.
    char rest[64];
    EXPECT_EQ(read(events[0], rest, sizeof rest), 0);
    close(events[0]);
  }
}

// A handler that says when the broadcast began.
class StartWitness : public BroadcastSampleHandler {
 public:
  explicit StartWitness(int fd) : fd_(fd) {}
  void broadcastStarted() override { (void)!write(fd_, "s\n", 2); }
  void processSampleBuffer(const std::shared_ptr<const BroadcastSample>&, SampleBufferType) override {}

 private:
  int fd_;
};

// The X server quitting under a running broadcast ends it: the person is
// told, the status's last word says why, and the exit status is a
// failure's, never a broadcast going on with no pictures.
TEST(BroadcastHostTest, TheXServerGoingAwayEndsTheBroadcastAsAFailure) {
  auto xvfb = testing::XvfbDisplay::start(320, 240);
  if (!xvfb) GTEST_SKIP() << "no Xvfb";
  test_support::XdgFolders folders{"broadcast-host", {{"XDG_RUNTIME_DIR", ""}}};
  ASSERT_FALSE(folders.root().empty());
  int events[2];
  ASSERT_EQ(pipe(events), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(events[0]);
    const int fd = events[1];
    auto line = [fd](const std::string& text) {
      const std::string l = text + "\n";
      (void)!write(fd, l.data(), l.size());
    };
    BroadcastHost::Options options;
    options.screen = std::make_unique<X11ScreenSource>(30, xvfb->name());
    options.makeHandler = [fd] { return std::make_shared<StartWitness>(fd); };
    options.say = [line](const std::string& said) { line("said " + said); };
    options.stopped = [line](const std::string& reason, int) { line("stopped " + reason); };
    options.duration = 60;
    BroadcastHost host(std::move(options));
    const int status = host.run();
    line("exit " + std::to_string(status));
    _exit(0);
  }
  close(events[1]);
  std::vector<std::string> heard;
  std::string line;
  while (ReadLine(events[0], &line)) {
    heard.push_back(line);
    if (line == "s") xvfb.reset();  // the X server quits mid-broadcast
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(events[0]);
  const std::string why = "the X server went away (display ";
  auto has = [&](const std::string& prefix) {
    for (const std::string& h : heard) {
      if (h.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("said ending the broadcast: " + why)) << ::testing::PrintToString(heard);
  EXPECT_TRUE(has("stopped " + why)) << ::testing::PrintToString(heard);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), "exit 1");
}

}  // namespace
}  // namespace platform::replaykit
