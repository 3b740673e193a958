#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/broadcast_launcher.h"
#include "app/scheduler.h"

namespace app {

// What the app says about the broadcast: only what the broadcast host
// reported through its status file, read together with its lock.
struct BroadcastState {
  enum class Phase {
    kNone,        // no broadcast seen since the app started
    kStarting,    // the host runs (or was just started) and has said nothing yet
    kWaiting,     // for the receiver
    kConnecting,
    kStreaming,
    kIdle,        // the host runs but streams no more until stopped; see `reason`
    kEnded,       // see `reason`, or the exit status when the host said nothing
  };
  Phase phase = Phase::kNone;
  // The host process runs (holds its lock, or is the child just started):
  // Stop reaches it and a second one cannot start.
  bool hostRunning = false;
  // The receiver the host works with, as it said; "" when it said none.
  std::string receiverName;
  bool sound = false;
  bool interrupted = false;
  // Why it waits or ended, in the host's words; "" when none.
  std::string reason;
  // For a host that ended without a final state: its wait status, when this
  // app started it (and so could collect it).
  std::optional<int> waitStatus;
  // The id and address of the receiver it named: what tells it from a
  // receiver whose name looks the same. "" when it said none.
  std::string receiverId;
  std::string receiverAddress;

  bool operator==(const BroadcastState&) const = default;
};

// The line a person reads for `state` ("Streaming to Kitchen with sound").
std::string DescribeBroadcast(const BroadcastState& state);

// The question asked before the app leaves a running broadcast behind, as
// true as the line above: a broadcast that waits, connects or streams no
// more is not called streaming ("The broadcast to Kitchen no longer
// streams, but it has not been stopped. Stop it?").
std::string StopQuestion(const BroadcastState& state);

// Watches the broadcast host: its lock (through the launcher) and the status
// file beside it, four times a second, and tells the listener whenever the
// state changes. A status written by another process than the lock holder is
// left over from an earlier run and ignored; a host that ended without a
// final "stopped" state is shown as ended with its exit status.
//
// Main thread; owned by the main presenter. Polls through the scheduler, so
// tests drive it in virtual time.
class BroadcastMonitor : public std::enable_shared_from_this<BroadcastMonitor> {
 public:
  static constexpr double kPollSeconds = 0.25;

  static std::shared_ptr<BroadcastMonitor> create(BroadcastLauncher& launcher, Scheduler& scheduler,
                                                  std::string statusPath);

  void setListener(std::function<void(const BroadcastState&)> listener) {
    listener_ = std::move(listener);
  }
  // Reads now and keeps reading every kPollSeconds.
  void start();
  // Reads now (after a start or stop, so the answer does not wait a poll).
  void poll();
  // The launcher started a host: shown as starting until it says more.
  void noteStarted();

  const BroadcastState& state() const { return state_; }

 private:
  BroadcastMonitor(BroadcastLauncher& launcher, Scheduler& scheduler, std::string statusPath)
      : launcher_(launcher), scheduler_(scheduler), status_path_(std::move(statusPath)) {}
  void schedule();
  BroadcastState read();

  BroadcastLauncher& launcher_;
  Scheduler& scheduler_;
  std::string status_path_;
  std::function<void(const BroadcastState&)> listener_;
  BroadcastState state_;
  // The host process last seen running: its end is this app's to report.
  std::optional<pid_t> watched_;
  bool started_ = false;
};

}  // namespace app
