#include "platform/replaykit/broadcast_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dispatch/main_queue.h"
#include "platform/runloop/fd_source.h"
#include "platform/runloop/run_loop.h"

namespace platform::replaykit {

std::string BroadcastHost::LockFilePath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = runtime != nullptr && runtime[0] == '/'
                        ? std::string(runtime) + "/beamtide"
                        : "/tmp/beamtide-" + std::to_string(getuid());
  return dir + "/tidelink.pid";
}

int BroadcastHost::TakeLock(const std::string& path, std::string* why) {
  std::string dir = path.substr(0, path.rfind('/'));
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = "cannot make " + dir + ": " + std::strerror(errno);
    return -1;
  }
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char pid[32] = {};
    ssize_t n = pread(fd, pid, sizeof pid - 1, 0);
    std::string other = n > 0 ? std::string(pid, static_cast<size_t>(n)) : "?";
    while (!other.empty() && (other.back() == '\n' || other.back() == ' ')) other.pop_back();
    *why = "a broadcast is already running (pid " + other + ")";
    close(fd);
    return -1;
  }
  std::string text = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) !=
                                   static_cast<ssize_t>(text.size())) {
    *why = "cannot write " + path + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

void BroadcastHost::ReleaseLock(int fd, const std::string& path) {
  if (fd < 0) return;
  // Removed while still locked, so no later broadcast's file is removed.
  unlink(path.c_str());
  close(fd);
}

BroadcastHost::BroadcastHost(Options options) : options_(std::move(options)) {
  if (!options_.say) {
    options_.say = [](const std::string& line) { std::fprintf(stderr, "tidelink: %s\n", line.c_str()); };
  }
}

BroadcastHost::~BroadcastHost() = default;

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
  const std::string lock_path = LockFilePath();
  int lock_fd = TakeLock(lock_path, &why);
  if (lock_fd < 0) {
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
  // Without a screen there is nothing to broadcast: say so before anything
  // else starts. Samples that come before the handler exists are dropped.
  if (!options_.screen->start(deliver(SampleBufferType::kVideo), &why)) {
    options_.say("cannot capture the screen: " + why);
    host_queue_.reset();
    if (signal_fd >= 0) close(signal_fd);
    ReleaseLock(lock_fd, lock_path);
    return 1;
  }
  int status = 0;
  host_queue_->sync([this] {
    handler_ = options_.makeHandler();
    handler_->broadcastStarted();
  });
  {
    options_.say("capturing " + options_.screen->description());
    if (options_.sound) {
      if (options_.sound->start(deliver(SampleBufferType::kAudioApp), &why)) {
        options_.say("with " + options_.sound->description());
      } else {
        options_.say("sound is off: " + why);
        options_.sound.reset();
      }
    } else {
      options_.say("sound is off");
    }
  }

  std::shared_ptr<FdSource> signal_source;
  if (signal_fd >= 0) {
    signal_source = FdSource::create(signal_fd, FdSource::Interest::kPersistent,
                                     [this, signal_fd](FdSource&, uint32_t) {
                                       signalfd_siginfo info{};
                                       while (read(signal_fd, &info, sizeof info) ==
                                              static_cast<ssize_t>(sizeof info)) {
                                         finish(info.ssi_signo == SIGINT ? "interrupted"
                                                                         : "asked to stop");
                                       }
                                     });
    signal_source->enableCallbacks(kFdRead);
    main.addFdSource(signal_source, kCommonModes);
  }
  std::shared_ptr<Timer> duration_timer;
  if (options_.duration && status == 0) {
    duration_timer = main.scheduleTimer(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*options_.duration)),
        Duration::zero(), [this](Timer&) { finish("the set duration has passed"); });
  }
  if (status != 0) finish("nothing to broadcast");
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
  ReleaseLock(lock_fd, lock_path);
  return status;
}

void BroadcastHost::finish(const std::string& why) {
  if (finishing_) return;
  finishing_ = true;
  options_.say("ending the broadcast: " + why);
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
