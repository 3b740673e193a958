#include "platform/replaykit/broadcast_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/dispatch/main_queue.h"
#include "platform/replaykit/internal/write_at_once.h"
#include "platform/runloop/run_loop.h"

namespace platform::replaykit {
namespace {

static_assert(BroadcastHost::kStopLimitSeconds == 5, "kNotEndedInTime names the limit");

// The app looks for the running broadcast under this name.
constexpr char kLockName[] = "tidelink";

// Reads SIGTERM and SIGINT from the signal descriptor on a thread of its
// own and hands each to `signalled` (called on this thread), and from the
// first one on allows the end BroadcastHost::kStopLimitSeconds: past that,
// `overdue` runs here (it ends the process). The main thread may be held
// up by anything; this thread waits on nothing but the descriptor, its
// wake-up and the clock. SIGPIPE is blocked here, so that a last line to a
// pipe whose reader is gone fails rather than ends the process.
// Made and destroyed (which ends and joins the thread) on the main thread.
class StopWatch {
 public:
  StopWatch(int signal_fd, std::function<void(int signo)> signalled,
            std::function<void(int signo)> overdue)
      : signal_fd_(signal_fd),
        wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        signalled_(std::move(signalled)),
        overdue_(std::move(overdue)),
        thread_([this] { watch(); }) {}
  ~StopWatch() {
    ending_ = true;
    const uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
    thread_.join();
    if (wake_fd_ >= 0) close(wake_fd_);
  }
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

 private:
  void watch() {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    int first = 0;
    for (;;) {
      if (ending_) return;
      // Without a wake-up descriptor the end is looked for every tenth of
      // a second, so that joining this thread never waits long.
      int timeout = wake_fd_ >= 0 ? -1 : kEndCheckMilliseconds;
      if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        const int until = static_cast<int>(std::max<int64_t>(0, left.count()));
        timeout = timeout < 0 ? until : std::min(timeout, until);
      }
      pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int ready = poll(fds, wake_fd_ >= 0 ? 2 : 1, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (wake_fd_ >= 0 && (fds[1].revents & POLLIN)) return;
      if (ready == 0 && deadline && Clock::now() >= *deadline) {
        overdue_(first);
        return;
      }
      signalfd_siginfo info{};
      while (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (!deadline) {
          deadline = Clock::now() + std::chrono::seconds(BroadcastHost::kStopLimitSeconds);
          first = static_cast<int>(info.ssi_signo);
        }
        signalled_(static_cast<int>(info.ssi_signo));
      }
    }
  }

  static constexpr int kEndCheckMilliseconds = 100;
  const int signal_fd_;
  const int wake_fd_;
  std::atomic<bool> ending_{false};
  std::function<void(int)> signalled_;
  std::function<void(int)> overdue_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<PidLockFile> BroadcastHost::TakeLock(std::string* why) {
  std::string error;
  std::unique_ptr<PidLockFile> lock = PidLockFile::Acquire(kLockName, &error);
  if (lock) return lock;
  std::optional<pid_t> holder = PidLockFile::RunningPid(kLockName);
  *why = holder ? "a broadcast is already running (pid " + std::to_string(*holder) + ")" : error;
  return nullptr;
}

BroadcastHost::BroadcastHost(Options options) : options_(std::move(options)) {
  if (!options_.say) {
    options_.say = [](const std::string& line) { std::fprintf(stderr, "tidelink: %s\n", line.c_str()); };
  }
  if (!options_.sayAtOnce) {
    options_.sayAtOnce = [](const std::string& line) {
      (void)internal::WriteAtOnce(STDERR_FILENO, "tidelink: " + line + "\n");
    };
  }
}

BroadcastHost::~BroadcastHost() { alive_.reset(); }

int BroadcastHost::run() {
  RunLoop& main = RunLoop::main();
  // The signals are taken from a descriptor by the stop watch; no thread
  // gets them as signals (threads made from here on inherit the mask).
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  // Without the descriptor no one would read them: left blocked, a stop
  // would wait for ever. Their default action ends the process instead.
  if (signal_fd < 0) pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  // Watched from now on, whatever the main thread is doing: starting the
  // sources, too. Ended (and its limit with it) before run() returns.
  std::unique_ptr<StopWatch> stop_watch;
  if (signal_fd >= 0) {
    stop_watch = std::make_unique<StopWatch>(
        signal_fd, [this](int signo) { signalledAtOnce(signo); },
        [this](int signo) {
          endAtOnce("the broadcast did not end within " + std::to_string(kStopLimitSeconds) +
                        " s of being asked to: ending at once",
                    kNotEndedInTime, 128 + signo);
        });
  }
  auto end_watch = [&] {
    stop_watch.reset();
    if (signal_fd >= 0) close(signal_fd);
  };

  std::string why;
  std::unique_ptr<PidLockFile> lock = TakeLock(&why);
  if (!lock) {
    options_.say(why);
    end_watch();
    return 2;
  }

  host_queue_ = dispatch::SerialQueue::create("broadcast-host");

  std::shared_ptr<dispatch::SerialQueue> queue = host_queue_;
  auto deliver = [queue, this](SampleBufferType type) {
    return [queue, this, type](std::shared_ptr<const BroadcastSample> sample) {
      queue->async([this, sample = std::move(sample), type] {
        if (handler_) handler_->processSampleBuffer(sample, type);
      });
    };
  };
  // A screen that ends by itself (the desktop stopped sharing it, went
  // away) ends the broadcast with its reason, as a failure.
  std::weak_ptr<int> alive = alive_;
  options_.screen->setEndHandler([this, alive](const std::string& reason, bool failed) {
    dispatch::AsyncMain([this, alive, reason, failed] {
      if (alive.expired()) return;
      if (failed) status_ = 1;
      finish(reason);
    });
  });
  // What the screen source is doing meanwhile (the desktop asked for the
  // screen, its picker perhaps open) is said as it happens.
  options_.screen->setNoticeHandler([this, alive](const std::string& line) {
    dispatch::AsyncMain([this, alive, line] {
      if (alive.expired()) return;
      options_.say(line);
    });
  });
  // The first picture is told once; every later one costs a load.
  auto first_picture = std::make_shared<std::atomic<bool>>(false);
  auto screen_sink = [video = deliver(SampleBufferType::kVideo), first_picture, this,
                      alive](std::shared_ptr<const BroadcastSample> sample) {
    if (!first_picture->load(std::memory_order_relaxed) && !first_picture->exchange(true)) {
      dispatch::AsyncMain([this, alive] {
        if (!alive.expired() && options_.firstPicture) options_.firstPicture();
      });
    }
    video(std::move(sample));
  };
  // A stop asked while the sources start ends the broadcast before it
  // begins: nothing more is started, nothing said of what was cut short.
  auto end_before_it_began = [&] {
    if (options_.screen) options_.screen->stop();
    host_queue_.reset();
    stopped("stopped", 0);
    end_watch();
    return 0;
  };
  // Without a screen there is nothing to broadcast: say so before anything
  // else starts. Samples that come before the handler exists are dropped.
  const bool screen_started = !stop_asked_ && options_.screen->start(screen_sink, &why);
  if (stop_asked_) return end_before_it_began();
  if (!screen_started) {
    options_.say("cannot capture the screen: " + why);
    stopped("cannot capture the screen: " + why, 1);
    host_queue_.reset();
    end_watch();
    return 1;
  }
  host_queue_->sync([this] {
    handler_ = options_.makeHandler();
    handler_->broadcastStarted();
  });
  options_.say("capturing " + options_.screen->description());
  bool sound_started = false;
  if (options_.sound && !stop_asked_) {
    // A sound source that ends by itself (its server went away) leaves
    // the broadcast without sound; the handler is told.
    options_.sound->setEndHandler([this, alive](const std::string& reason, bool) {
      dispatch::AsyncMain([this, alive, reason] {
        if (alive.expired()) return;
        soundChanged(false, reason);
      });
    });
    sound_started = options_.sound->start(deliver(SampleBufferType::kAudioApp), &why);
    if (sound_started) {
      options_.say("with " + options_.sound->description());
      soundChanged(true, "");
    } else {
      soundChanged(false, why);
    }
  } else {
    soundChanged(false, options_.noSound);
  }

  std::shared_ptr<Timer> duration_timer;
  if (options_.duration) {
    duration_timer = main.scheduleTimer(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*options_.duration)),
        Duration::zero(), [this](Timer&) { finish("the set duration has passed"); });
  }
  // The loop runs until the host thread has finished the broadcast (which
  // needs the main thread), whatever asked for the end. A stop asked while
  // the sources started waits in the main queue: the loop acts on it.
  auto keep_open = main.scheduleTimer(std::chrono::hours(24 * 365), Duration::zero(), [](Timer&) {});
  for (;;) {
    main.run(kDefaultMode);
    if (finished_) break;
    finish("the main loop stopped");
  }

  options_.screen->stop();
  if (sound_started) options_.sound->stop();
  host_queue_->sync([this] { handler_.reset(); });
  host_queue_.reset();
  stopped(stop_reason_, status_);
  // The end is over: the watch's limit no longer applies.
  end_watch();
  return status_;
}

void BroadcastHost::signalledAtOnce(int signo) {
  // A second interrupt is acted on here: the main thread may be the one
  // that does not let go.
  if (signo == SIGINT && (stop_asked_ || finishing_)) {
    endAtOnce("interrupted again: ending at once", kInterruptedTwice, kForcedExitStatus);
  }
  stop_asked_ = true;
  // A source still starting gives up (the main thread waits in its start).
  options_.screen->cancelStart();
  if (options_.sound) options_.sound->cancelStart();
  std::weak_ptr<int> alive = alive_;
  dispatch::AsyncMain([this, alive, signo] {
    if (!alive.expired()) signalled(signo);
  });
}

void BroadcastHost::signalled(int signo) { finish(signo == SIGINT ? "interrupted" : "asked to stop"); }

void BroadcastHost::endAtOnce(const std::string& line, const std::string& reason, int status) {
  options_.sayAtOnce(line);
  if (options_.endedAtOnce) options_.endedAtOnce(reason, status);
  // The system call itself, not _exit(): a sanitizer's _exit flushes
  // standard error first, through the lock of the stream the main thread
  // may be stuck writing to.
  for (;;) syscall(SYS_exit_group, status);
}

void BroadcastHost::soundChanged(bool running, const std::string& why) {
  if (!host_queue_ || (!running && !sound_running_ && sound_said_)) return;
  sound_said_ = true;
  sound_running_ = running;
  // A start cut short by a stop is no news: the broadcast is ending.
  if (!running && !stop_asked_) {
    options_.say(why.empty() ? std::string("sound is off") : "sound is off: " + why);
  }
  host_queue_->async([this, running, why] {
    if (handler_) handler_->broadcastSoundChanged(running, why);
  });
}

void BroadcastHost::stopped(const std::string& reason, int status) {
  if (stopped_said_) return;
  stopped_said_ = true;
  if (options_.stopped) options_.stopped(reason, status);
}

void BroadcastHost::finish(const std::string& why) {
  if (finishing_) return;
  finishing_ = true;
  options_.say("ending the broadcast: " + why);
  stop_reason_ = why == "interrupted" || why == "asked to stop" ? "stopped" : why;
  // broadcastFinished waits on the main thread, which keeps running its
  // loop until the host thread is done with it.
  host_queue_->async([this] {
    handler_->broadcastFinished();
    dispatch::AsyncMain([this] {
      finished_ = true;
      RunLoop::main().stop();
    });
  });
}

}  // namespace platform::replaykit
