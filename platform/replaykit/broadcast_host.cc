#include "platform/replaykit/broadcast_host.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/dispatch/main_queue.h"
#include "platform/runloop/fd_source.h"
#include "platform/runloop/run_loop.h"

namespace platform::replaykit {
namespace {

// The app looks for the running broadcast under this name.
constexpr char kLockName[] = "tidelink";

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
}

BroadcastHost::~BroadcastHost() { alive_.reset(); }

int BroadcastHost::run() {
  // The signals are taken from a descriptor on the main loop; no thread
  // gets them as signals (threads made from here on inherit the mask).
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

  std::string why;
  std::unique_ptr<PidLockFile> lock = TakeLock(&why);
  if (!lock) {
    options_.say(why);
    if (signal_fd >= 0) close(signal_fd);
    return 2;
  }

  RunLoop& main = RunLoop::main();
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
  // Without a screen there is nothing to broadcast: say so before anything
  // else starts. Samples that come before the handler exists are dropped.
  if (!options_.screen->start(deliver(SampleBufferType::kVideo), &why)) {
    options_.say("cannot capture the screen: " + why);
    stopped("cannot capture the screen: " + why, 1);
    host_queue_.reset();
    if (signal_fd >= 0) close(signal_fd);
    return 1;
  }
  host_queue_->sync([this] {
    handler_ = options_.makeHandler();
    handler_->broadcastStarted();
  });
  {
    options_.say("capturing " + options_.screen->description());
    if (options_.sound) {
      // A sound source that ends by itself (its server went away) leaves
      // the broadcast without sound; the handler is told.
      options_.sound->setEndHandler([this, alive](const std::string& reason, bool) {
        dispatch::AsyncMain([this, alive, reason] {
          if (alive.expired()) return;
          soundChanged(false, reason);
        });
      });
      if (options_.sound->start(deliver(SampleBufferType::kAudioApp), &why)) {
        options_.say("with " + options_.sound->description());
        soundChanged(true, "");
      } else {
        options_.sound.reset();
        soundChanged(false, why);
      }
    } else {
      soundChanged(false, "");
    }
  }

  std::shared_ptr<FdSource> signal_source;
  if (signal_fd >= 0) {
    signal_source = FdSource::create(signal_fd, FdSource::Interest::kPersistent,
                                     [this, signal_fd](FdSource&, uint32_t) {
                                       signalfd_siginfo info{};
                                       while (read(signal_fd, &info, sizeof info) ==
                                              static_cast<ssize_t>(sizeof info)) {
                                         if (finishing_ && info.ssi_signo == SIGINT) {
                                           options_.say("interrupted again: ending at once");
                                           stopped("stopped at once (interrupted twice)", kForcedExitStatus);
                                           std::fflush(nullptr);
                                           _exit(kForcedExitStatus);
                                         }
                                         finish(info.ssi_signo == SIGINT ? "interrupted"
                                                                         : "asked to stop");
                                       }
                                     });
    signal_source->enableCallbacks(kFdRead);
    main.addFdSource(signal_source, kCommonModes);
  }
  std::shared_ptr<Timer> duration_timer;
  if (options_.duration) {
    duration_timer = main.scheduleTimer(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*options_.duration)),
        Duration::zero(), [this](Timer&) { finish("the set duration has passed"); });
  }
  // The loop runs until the host thread has finished the broadcast (which
  // needs the main thread), whatever asked for the end.
  auto keep_open = main.scheduleTimer(std::chrono::hours(24 * 365), Duration::zero(), [](Timer&) {});
  for (;;) {
    main.run(kDefaultMode);
    if (finished_) break;
    finish("the main loop stopped");
  }
  if (signal_source) signal_source->invalidate();

  if (options_.screen) options_.screen->stop();
  if (options_.sound) options_.sound->stop();
  host_queue_->sync([this] { handler_.reset(); });
  host_queue_.reset();
  if (signal_fd >= 0) close(signal_fd);
  stopped(stop_reason_, status_);
  return status_;
}

void BroadcastHost::soundChanged(bool running, const std::string& why) {
  if (!host_queue_ || (!running && !sound_running_ && sound_said_)) return;
  sound_said_ = true;
  sound_running_ = running;
  if (!running) options_.say(why.empty() ? std::string("sound is off") : "sound is off: " + why);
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
