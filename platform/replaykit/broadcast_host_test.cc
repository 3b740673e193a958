#include "platform/replaykit/broadcast_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/main_queue.h"
#include "platform/replaykit/testing/blocked_output.h"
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

// A handler that says when the broadcast began.
class StartWitness : public BroadcastSampleHandler {
 public:
  explicit StartWitness(int fd) : fd_(fd) {}
  void broadcastStarted() override { (void)!write(fd_, "s\n", 2); }
  void processSampleBuffer(const std::shared_ptr<const BroadcastSample>&, SampleBufferType) override {}

 private:
  int fd_;
};

// A source whose start waits on a peer that never answers: it tells the
// test it is waiting ("w"), then gives up only when the start is cancelled
// (never, unless `cancellable`).
class WaitingSource : public SampleSource {
 public:
  WaitingSource(int fd, bool cancellable) : fd_(fd), cancellable_(cancellable) {}
  bool start(Sink, std::string* error) override {
    (void)!write(fd_, "w", 1);
    std::unique_lock<std::mutex> lock(mutex_);
    cancelled_changed_.wait(lock, [this] { return cancelled_; });
    *error = "cancelled";
    return false;
  }
  void cancelStart() override {
    if (!cancellable_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    cancelled_changed_.notify_all();
  }
  void stop() override {}
  std::string description() const override { return "a source that waits"; }

 private:
  const int fd_;
  const bool cancellable_;
  std::mutex mutex_;
  std::condition_variable cancelled_changed_;
  bool cancelled_ = false;
};

// Everything left to read on `fd` until its end (or 20 s of silence).
std::string ReadAll(int fd) {
  std::string all;
  std::string line;
  while (ReadLine(fd, &line)) all += line + "\n";
  return all + line;
}

// Up to the limit and room for a loaded machine to schedule the exit.
constexpr auto kStopBound = std::chrono::seconds(BroadcastHost::kStopLimitSeconds + 10);

// A broadcast host run in a child process, in a runtime folder of its own:
// `setup` fills its options there, given the fd its parts tell the test
// on (`events`: characters); its standard error is a pipe the test reads
// (`errors`), or the fd given. Its last words, ordered and at once, come
// on `events` too, as lines "stopped <status> <reason>" and "at once
// <status> <reason>" after a "\n" that ends the parts' characters.
struct HostChild {
  using Setup = std::function<void(BroadcastHost::Options&, int events_fd)>;

  HostChild() = default;
  HostChild(const HostChild&) = delete;
  HostChild& operator=(const HostChild&) = delete;
  ~HostChild() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (events >= 0) close(events);
    if (errors >= 0) close(errors);
  }

  // False when it could not be started.
  bool Start(const Setup& setup, int error_fd = -1) {
    folders = std::make_unique<test_support::XdgFolders>(
        "broadcast-host", test_support::XdgFolders::Variables{{"XDG_RUNTIME_DIR", ""}});
    int event_pipe[2], error_pipe[2];
    if (folders->root().empty() || pipe2(event_pipe, O_CLOEXEC) != 0 || pipe2(error_pipe, O_CLOEXEC) != 0) {
      return false;
    }
    std::fflush(nullptr);  // nothing of the test's output is left for the child to write again
    pid = fork();
    if (pid == 0) {
      dup2(error_fd >= 0 ? error_fd : error_pipe[1], STDERR_FILENO);
      const int fd = event_pipe[1];
      BroadcastHost::Options options;
      options.screen = std::make_unique<IdleScreen>();
      auto tell = [fd](const std::string& kind, const std::string& reason, int status) {
        const std::string line = "\n" + kind + " " + std::to_string(status) + " " + reason + "\n";
        (void)!write(fd, line.data(), line.size());
      };
      options.stopped = [tell](const std::string& reason, int status) { tell("stopped", reason, status); };
      options.endedAtOnce = [tell](const std::string& reason, int status) {
        tell("at once", reason, status);
      };
      setup(options, fd);
      BroadcastHost host(std::move(options));
      _exit(host.run());
    }
    close(event_pipe[1]);
    close(error_pipe[1]);
    events = event_pipe[0];
    errors = error_pipe[0];
    return pid > 0;
  }

  // Reads the parts' characters up to `c`; what came before it in
  // `before`. False at their end.
  bool ReadUntil(char c, std::string* before = nullptr) {
    char got = 0;
    while (read(events, &got, 1) == 1) {
      if (got == c) return true;
      if (before != nullptr) *before += got;
    }
    return false;
  }

  // Sends `signo`; the time it went.
  std::chrono::steady_clock::time_point Signal(int signo) {
    kill(pid, signo);
    return std::chrono::steady_clock::now();
  }

  // Its wait status once it ended within kStopBound of `since` (killed
  // otherwise), with how long that took, and what it said and told.
  std::optional<int> WaitForEnd(std::chrono::steady_clock::time_point since, double* took,
                                std::string* said, std::string* heard) {
    int status = 0;
    bool ended = false;
    for (;;) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (ended || std::chrono::steady_clock::now() - since >= kStopBound) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a child
    }
    *took = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    if (ended) pid = -1;
    *heard = ReadAll(events);
    *said = ReadAll(errors);
    if (!ended) return std::nullopt;
    return status;
  }

  std::unique_ptr<test_support::XdgFolders> folders;
  int events = -1;
  int errors = -1;
  pid_t pid = -1;
};

// Whether `signo` sent to `pid` has been taken (it is no longer pending
// for the process), within 20 s: two of one signal pending at once are
// one, so a test that sends a second waits for the first to be taken.
bool Taken(pid_t pid, int signo) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("ShdPnd:", 0) != 0) continue;
      const unsigned long long pending = std::stoull(line.substr(7), nullptr, 16);
      if ((pending & (1ull << (signo - 1))) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a child's state
  }
  return false;
}

// The first SIGINT asks for an orderly end; a second one while that end
// hangs ends the process at once, with the interrupt's status and the last
// word, whether the host thread or the main thread is what hangs (the
// second interrupt is acted on off the main thread). Each ends well before
// the stop limit would.
TEST(BroadcastHostTest, ASecondInterruptWhileStoppingEndsAtOnce) {
  struct Row {
    const char* name;
    std::function<std::shared_ptr<BroadcastSampleHandler>(int fd)> handler;
    // What tells the test the first interrupt is being dealt with.
    std::optional<char> stopping;
  } rows[] = {
      {"the end hangs", [](int fd) { return std::make_shared<StuckHandler>(fd); }, 'f'},
      {"the main thread is held up", [](int fd) { return std::make_shared<MainThreadStuckHandler>(fd); },
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HostChild host;
    ASSERT_TRUE(host.Start([&](BroadcastHost::Options& options, int fd) {
      auto make = row.handler;
      options.makeHandler = [fd, make] { return make(fd); };
    }));
    ASSERT_TRUE(host.ReadUntil('s'));
    host.Signal(SIGINT);
    ASSERT_TRUE(Taken(host.pid, SIGINT));
    if (row.stopping) {
      ASSERT_TRUE(host.ReadUntil(*row.stopping)) << "the orderly end began";
    }
    const auto again = host.Signal(SIGINT);
    double took = 0;
    std::string said, heard;
    const std::optional<int> status = host.WaitForEnd(again, &took, &said, &heard);
    ASSERT_TRUE(status) << "the second interrupt did not end the process: " << said;
    std::printf("second interrupt (%s): exit %d after %.2f s\n", row.name, WEXITSTATUS(*status), took);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), BroadcastHost::kForcedExitStatus);
    EXPECT_NE(said.find("tidelink: interrupted again: ending at once\n"), std::string::npos) << said;
    EXPECT_NE(heard.find("\nat once 130 stopped at once (interrupted twice)\n"), std::string::npos)
        << heard;
    EXPECT_EQ(heard.find("\nstopped "), std::string::npos) << heard;
  }
  unsetenv("XDG_RUNTIME_DIR");
}

// A stop never waits on anything without end: whether the orderly end
// itself hangs, the main thread never gets to begin it, its standard error
// takes nothing (a pipe nobody reads, a terminal whose output is stopped)
// or a source's start never returns, SIGTERM ends the process at the stop
// limit with 128 + SIGTERM, saying so where it can, and its last word says
// it was ended at once.
TEST(BroadcastHostTest, AStopEndsWithinItsLimitWhateverHangs) {
  using testing::BlockedOutput;
  auto started = [](BroadcastHost::Options& o, int fd) {
    o.makeHandler = [fd] { return std::make_shared<StartWitness>(fd); };
  };
  struct Row {
    const char* name;
    HostChild::Setup setup;
    // What tells the test the broadcast got as far as it will.
    char ready;
    std::optional<BlockedOutput::Kind> blocked;  // standard error, else a pipe read after
  } rows[] = {
      {"the end hangs",
       [](BroadcastHost::Options& o, int fd) {
         o.makeHandler = [fd] { return std::make_shared<StuckHandler>(fd); };
       },
       's', std::nullopt},
      {"the main thread is held up",
       [](BroadcastHost::Options& o, int fd) {
         o.makeHandler = [fd] { return std::make_shared<MainThreadStuckHandler>(fd); };
       },
       's', std::nullopt},
      {"standard error is a full pipe nobody reads", started, 's', BlockedOutput::Kind::kFullPipe},
      {"standard error is a terminal whose output is stopped", started, 's',
       BlockedOutput::Kind::kStoppedTerminal},
      {"the sound's start never returns",
       [started](BroadcastHost::Options& o, int fd) {
         started(o, fd);
         o.sound = std::make_unique<WaitingSource>(fd, /*cancellable=*/false);
       },
       'w', std::nullopt},
      {"the screen's start never returns",
       [started](BroadcastHost::Options& o, int fd) {
         started(o, fd);
         o.screen = std::make_unique<WaitingSource>(fd, /*cancellable=*/false);
       },
       'w', std::nullopt},
  };
  // The rows run side by side, each from its own signal: each waits out
  // the limit.
  std::vector<HostChild> hosts(std::size(rows));
  std::vector<std::unique_ptr<BlockedOutput>> blocked(std::size(rows));
  std::vector<std::chrono::steady_clock::time_point> asked(std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    if (rows[i].blocked) {
      blocked[i] = std::make_unique<BlockedOutput>(*rows[i].blocked);
      ASSERT_GE(blocked[i]->writer(), 0);
    }
    ASSERT_TRUE(hosts[i].Start(rows[i].setup, blocked[i] ? blocked[i]->writer() : -1));
    ASSERT_TRUE(hosts[i].ReadUntil(rows[i].ready));
    asked[i] = hosts[i].Signal(SIGTERM);
  }
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    double took = 0;
    std::string said, heard;
    const std::optional<int> status = hosts[i].WaitForEnd(asked[i], &took, &said, &heard);
    EXPECT_TRUE(status) << "still running " << took << " s after SIGTERM: " << said;
    if (!status) continue;
    std::printf("stop limit (%s): exit %d after %.2f s\n", row.name, WEXITSTATUS(*status), took);
    EXPECT_GE(took, BroadcastHost::kStopLimitSeconds - 0.1) << "not before the limit";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
    EXPECT_NE(heard.find("\nat once 143 stopped at once (not ended within 5 s of being asked to)\n"),
              std::string::npos)
        << heard;
    if (!row.blocked) {
      EXPECT_NE(said.find("tidelink: the broadcast did not end within 5 s of being asked to: ending at once\n"),
                std::string::npos)
          << said;
    }
  }
  unsetenv("XDG_RUNTIME_DIR");
}

// A stop asked while a source is still starting (a sound server that took
// the connection and never answers) cuts that start short: the broadcast
// ends in order, at once, as stopped, without a word on the sound it cut
// short; when it was the screen's start, before the broadcast began (no
// handler made).
TEST(BroadcastHostTest, AStopWhileASourceStartsCutsItShort) {
  struct Row {
    const char* name;
    bool screen;  // which source waits
  } rows[] = {{"the sound starts", false}, {"the screen starts", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HostChild host;
    ASSERT_TRUE(host.Start([&](BroadcastHost::Options& options, int fd) {
      options.makeHandler = [fd] { return std::make_shared<StartWitness>(fd); };
      (row.screen ? options.screen : options.sound) = std::make_unique<WaitingSource>(fd, true);
    }));
    std::string before;
    ASSERT_TRUE(host.ReadUntil('w', &before));
    EXPECT_EQ(before, row.screen ? "" : "s\n");
    const auto asked = host.Signal(SIGTERM);
    double took = 0;
    std::string said, heard;
    const std::optional<int> status = host.WaitForEnd(asked, &took, &said, &heard);
    ASSERT_TRUE(status) << "still running " << took << " s after SIGTERM: " << said;
    std::printf("stop while %s: exit %d after %.2f s\n", row.name, WEXITSTATUS(*status), took);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "ended in order, not at the limit: " << said;
    EXPECT_NE(heard.find("\nstopped 0 stopped\n"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("\nat once"), std::string::npos) << heard;
    EXPECT_EQ(said.find("sound is off"), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot capture"), std::string::npos) << said;
    if (!row.screen) {
      EXPECT_NE(said.find("tidelink: ending the broadcast: asked to stop\n"), std::string::npos) << said;
    }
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
