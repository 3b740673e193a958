#ifndef PLATFORM_REPLAYKIT_BROADCAST_HOST_H_
#define PLATFORM_REPLAYKIT_BROADCAST_HOST_H_

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/pid_lock_file.h"
#include "platform/replaykit/broadcast_sample.h"
#include "platform/replaykit/screen_source.h"

namespace platform::replaykit {

// Plays the system's part for a broadcast handler, as the phone does for a
// broadcast extension: on one serial host thread (never main) it creates the
// handler, starts the broadcast, hands it every sample from the screen and
// sound sources, and finishes the broadcast when asked (a signal, the
// duration), while the main thread runs the main run loop where the kit
// lives. The process holds a lock file with its pid while it broadcasts.
//
// Made and run on the main thread; run() returns when the broadcast is over.
class BroadcastHost {
 public:
  using HandlerFactory = std::function<std::shared_ptr<BroadcastSampleHandler>()>;

  struct Options {
    HandlerFactory makeHandler;
    std::unique_ptr<SampleSource> screen;
    std::unique_ptr<SampleSource> sound;  // may be empty
    // Why there is no `sound`, said as "sound is off: <why>" ("": plain
    // "sound is off").
    std::string noSound;
    // Seconds; nullopt: until SIGTERM or SIGINT.
    std::optional<double> duration;
    // One line for the person (standard error by default).
    std::function<void(const std::string&)> say;
    // One line for the person as the process is ended at once, on the stop
    // watch's thread while the main thread may be stuck anywhere (in a
    // write to standard error too): it must not wait. Default: written to
    // standard error if that can take it at once, else dropped.
    std::function<void(const std::string&)> sayAtOnce;
    // Called once on the main thread when the screen's source hands its
    // first picture (the desktop shared the screen).
    std::function<void()> firstPicture;
    // Called once on the main thread when the broadcast ends in order
    // (whatever ended it), while the lock is still held, with the reason
    // for a person and the exit status run() gives: the last word of the
    // broadcast's status, which the program may word otherwise for what it
    // knows of the broadcast.
    std::function<void(const std::string& reason, int status)> stopped;
    // The last word of a broadcast ended at once (a second SIGINT, or the
    // stop limit passed), with its reason and exit status, called on the
    // stop watch's thread just before the process exits, instead of
    // `stopped`, which may be under way on the main thread: it must not
    // wait on anything the main thread may hold (stdio, a lock it keeps
    // while it writes).
    std::function<void(const std::string& reason, int status)> endedAtOnce;
  };

  // The exit status of a broadcast forced to end by a second SIGINT while
  // it was stopping (128 + SIGINT, as a shell reports an interrupt).
  static constexpr int kForcedExitStatus = 130;
  // How long the orderly end may take once SIGTERM or SIGINT asked for it.
  // Nothing it waits on (a source still starting, a receiver that went
  // silent, a queue, a thread to join, a main thread held up by a stalled
  // machine or by a standard error nobody reads) keeps the process longer:
  // it then ends at once with 128 + the signal, as a shell reports a
  // process that signal ended. Teardown takes well under a second here, a
  // few on a loaded machine under the sanitizers.
  static constexpr int kStopLimitSeconds = 5;
  // The last words of a broadcast ended at once.
  static constexpr const char* kInterruptedTwice = "stopped at once (interrupted twice)";
  static constexpr const char* kNotEndedInTime =
      "stopped at once (not ended within 5 s of being asked to)";

  // While a broadcast runs, this process holds the "tidelink" lock file of
  // platform::PidLockFile ($XDG_RUNTIME_DIR/beamtide/tidelink.lock) with its
  // pid inside: the app reads it to show and stop the broadcast, and a second
  // host refuses to start. nullptr with `why` when another broadcast holds it
  // or the file cannot be made.
  static std::unique_ptr<PidLockFile> TakeLock(std::string* why);

  explicit BroadcastHost(Options options);
  ~BroadcastHost();

  // Blocks SIGTERM and SIGINT (call before any other thread starts) and
  // watches them from then on, then broadcasts until one arrives, the
  // duration passes or the screen's source ends by itself. Returns the
  // exit status: 0 for a broadcast that ran until it was asked to end (or
  // was asked to before it began), 1 when the screen could not be captured
  // or its source ended in failure (the desktop took the screen away), 2
  // when another broadcast runs. A stop that comes while the sources start
  // cuts their start short. A second SIGINT while the broadcast is
  // stopping (a receiver that does not let go, a person who will not wait)
  // ends the process at once with kForcedExitStatus; an end that is not
  // over kStopLimitSeconds after the signal ends it at once with 128 + the
  // signal. The signals are watched, and those ends made, on a thread of
  // their own, so neither depends on the main thread.
  int run();

 private:
  void finish(const std::string& why);
  // A signal, on the stop watch's thread, then on the main thread.
  void signalledAtOnce(int signo);
  void signalled(int signo);
  // Ends the process now, from the stop watch's thread.
  [[noreturn]] void endAtOnce(const std::string& line, const std::string& reason, int status);
  void stopped(const std::string& reason, int status);
  // Says and tells the handler whether the sound source runs (main thread).
  void soundChanged(bool running, const std::string& why);

  Options options_;
  std::shared_ptr<dispatch::SerialQueue> host_queue_;
  std::shared_ptr<BroadcastSampleHandler> handler_;  // on the host thread only
  // Set by the main thread, read by the stop watch's: a SIGINT while the
  // broadcast is ending is a second one.
  std::atomic<bool> finishing_{false};
  // Set by the stop watch's thread at the first signal, read by the main
  // thread between the sources' starts.
  std::atomic<bool> stop_asked_{false};
  bool finished_ = false;   // main thread: broadcastFinished has returned
  int status_ = 0;          // main thread: the exit status run() returns
  bool stopped_said_ = false;  // main thread
  bool sound_said_ = false;     // main thread
  bool sound_running_ = false;  // main thread
  std::string stop_reason_ = "stopped";  // main thread
  // Posted calls from the sources' threads hold it weakly and drop out once
  // the host is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace platform::replaykit

#endif  // PLATFORM_REPLAYKIT_BROADCAST_HOST_H_
