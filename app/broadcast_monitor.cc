#include "app/broadcast_monitor.h"

#include <sys/wait.h>

#include "platform/foundation/broadcast_status.h"

namespace app {
namespace {

std::string Receiver(const BroadcastState& state) {
  return state.receiverName.empty() ? "the receiver" : state.receiverName;
}

void SetReceiver(BroadcastState& state, const platform::BroadcastStatus& status) {
  state.receiverName = status.receiver_name;
  state.receiverId = status.receiver_id;
  state.receiverAddress = status.receiver_address;
}

}  // namespace

std::string DescribeBroadcast(const BroadcastState& state) {
  switch (state.phase) {
    case BroadcastState::Phase::kNone:
      return "Not broadcasting";
    case BroadcastState::Phase::kStarting:
      return "Starting the broadcast…";
    case BroadcastState::Phase::kWaiting:
      return "Waiting for " + Receiver(state) + (state.reason.empty() ? "" : ": " + state.reason);
    case BroadcastState::Phase::kConnecting:
      return "Connecting to " + Receiver(state) + "…";
    case BroadcastState::Phase::kStreaming:
      return "Streaming to " + Receiver(state) + (state.sound ? " with sound" : " without sound") +
             (state.interrupted ? " (resumed after an interruption)" : "");
    case BroadcastState::Phase::kIdle:
      return "Not streaming to " + Receiver(state) +
             (state.reason.empty() ? "" : ": " + state.reason) +
             ". Stop the broadcast, or stop it and start it again.";
    case BroadcastState::Phase::kEnded:
      if (!state.reason.empty()) return "Broadcast ended: " + state.reason;
      if (state.waitStatus && WIFEXITED(*state.waitStatus)) {
        return "Broadcast ended: Tidelink exited with status " +
               std::to_string(WEXITSTATUS(*state.waitStatus)) + " without saying why";
      }
      if (state.waitStatus && WIFSIGNALED(*state.waitStatus)) {
        return "Broadcast ended: Tidelink was ended by signal " +
               std::to_string(WTERMSIG(*state.waitStatus)) + " without saying why";
      }
      return "Broadcast ended without saying why";
  }
  return "";
}

std::string StopQuestion(const BroadcastState& state) {
  const std::string to = state.receiverName.empty() ? "" : " to " + state.receiverName;
  switch (state.phase) {
    case BroadcastState::Phase::kStarting:
      return "A broadcast is starting. Stop it?";
    case BroadcastState::Phase::kWaiting:
      return "A broadcast is waiting for " + Receiver(state) + ". Stop it?";
    case BroadcastState::Phase::kConnecting:
      return "A broadcast is connecting to " + Receiver(state) + ". Stop it?";
    case BroadcastState::Phase::kStreaming:
      return "A broadcast" + to + " is streaming. Stop it?";
    case BroadcastState::Phase::kIdle:
      return "The broadcast" + to + " no longer streams, but it has not been stopped. Stop it?";
    case BroadcastState::Phase::kNone:
    case BroadcastState::Phase::kEnded:
      // The host runs and has said nothing of this broadcast yet.
      return "A broadcast is running. Stop it?";
  }
  return "";
}

std::shared_ptr<BroadcastMonitor> BroadcastMonitor::create(BroadcastLauncher& launcher,
                                                           Scheduler& scheduler,
                                                           std::string statusPath) {
  return std::shared_ptr<BroadcastMonitor>(
      new BroadcastMonitor(launcher, scheduler, std::move(statusPath)));
}

void BroadcastMonitor::start() {
  if (started_) return;
  started_ = true;
  poll();
  schedule();
}

void BroadcastMonitor::schedule() {
  std::weak_ptr<BroadcastMonitor> weak = weak_from_this();
  scheduler_.after(kPollSeconds, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->poll();
    self->schedule();
  });
}

void BroadcastMonitor::noteStarted() {
  if (std::optional<pid_t> pid = launcher_.startedPid()) watched_ = pid;
  BroadcastState starting;
  starting.phase = BroadcastState::Phase::kStarting;
  starting.hostRunning = true;
  // Whatever the last broadcast said is not about this one.
  if (state_ != starting) {
    state_ = starting;
    if (listener_) listener_(state_);
  }
  poll();
}

void BroadcastMonitor::poll() {
  BroadcastState next = read();
  // Hosts that ended with a final state are collected too: no zombies.
  launcher_.collectEnded();
  if (next == state_) return;
  state_ = next;
  // The listener may drop this monitor's owner: keep it for the call.
  auto self = shared_from_this();
  if (listener_) listener_(state_);
}

BroadcastState BroadcastMonitor::read() {
  // The lock first, then the status: a host writes its final state before
  // its lock goes, so a lock seen gone means the final state is there now.
  std::optional<pid_t> pid = launcher_.runningPid();
  std::optional<platform::BroadcastStatus> status;
  if (!status_path_.empty()) {
    // An unreadable or malformed file tells nothing: no state is guessed.
    std::string error;
    status = platform::ReadBroadcastStatus(status_path_, &error);
  }
  if (pid) watched_ = pid;
  BroadcastState next;
  if (!watched_) return state_;  // nothing started since the app started: as before
  const bool said = status && status->pid == *watched_;
  if (!pid) {
    // The host is gone, or ending: a final state says why; without one,
    // its exit status does, once it has really ended.
    if (!(said && status->step == platform::BroadcastStatus::Step::kStopped)) {
      BroadcastLauncher::HostEnd end = launcher_.hostEnd(*watched_);
      if (end.kind == BroadcastLauncher::HostEnd::Kind::kRunning) return state_;
      next.phase = BroadcastState::Phase::kEnded;
      if (end.kind == BroadcastLauncher::HostEnd::Kind::kEnded) next.waitStatus = end.waitStatus;
      // What it said last still names the receiver it worked with.
      if (said) SetReceiver(next, *status);
      watched_.reset();
      return next;
    }
    watched_.reset();
  }
  next.hostRunning = pid.has_value();
  if (!said) {
    next.phase = BroadcastState::Phase::kStarting;
    return next;
  }
  SetReceiver(next, *status);
  next.reason = status->reason;
  switch (status->step) {
    case platform::BroadcastStatus::Step::kWaiting:
      next.phase = BroadcastState::Phase::kWaiting;
      break;
    case platform::BroadcastStatus::Step::kConnecting:
      next.phase = BroadcastState::Phase::kConnecting;
      break;
    case platform::BroadcastStatus::Step::kStreaming:
      next.phase = BroadcastState::Phase::kStreaming;
      next.sound = status->sound;
      next.interrupted = status->interrupted;
      // A reason belongs to waiting and stopping; streaming has none.
      next.reason.clear();
      break;
    case platform::BroadcastStatus::Step::kIdle:
      next.phase = BroadcastState::Phase::kIdle;
      break;
    case platform::BroadcastStatus::Step::kStopped:
      next.phase = BroadcastState::Phase::kEnded;
      if (next.reason.empty()) next.reason = "stopped";
      break;
  }
  return next;
}

}  // namespace app
