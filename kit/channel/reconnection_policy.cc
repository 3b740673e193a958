#include "kit/channel/reconnection_policy.h"

#include <algorithm>
#include <chrono>

namespace {

using Phase = LYRReconnectionPolicy::Phase;
using Action = LYRReconnectionPolicy::Action;
using Decision = LYRReconnectionPolicy::Decision;

// A suspended connection: ended (or ending) in the background, to be
// restored in the foreground.
bool Suspended(Phase phase) {
  return phase == Phase::kSuspended || phase == Phase::kResumingAfterDrain;
}

}  // namespace

Decision LYRReconnectionPolicy::decide(Phase phase, Event event, const Facts& facts) {
  switch (event) {
    case Event::kAttemptStarts:
      switch (phase) {
        case Phase::kWaiting:
        case Phase::kSuspended:
        case Phase::kResumingAfterDrain:
          // The connection being restored is restored by this attempt.
          return {Phase::kAttempting, Action::kNothing};
        case Phase::kNone:
        case Phase::kAttempting:
        case Phase::kRejoining:
          return {phase, Action::kNothing};
      }
      break;

    case Event::kAuthenticated:
      if (phase == Phase::kAttempting && facts.applicationPaused) {
        // The join ends the reconnection, and reports it, once the receiver
        // answers (or does not).
        return {Phase::kRejoining, Action::kRejoin};
      }
      // Only a connection that was up before in this run is resumed; a first
      // connection reached on a retry is a first connection.
      if (phase != Phase::kNone && facts.connectedBefore) {
        return {Phase::kNone, Action::kReportResumed};
      }
      return {Phase::kNone, Action::kReportConnected};

    case Event::kConnectionEnded:
      // An end that the host or the manager itself asked for is final.
      if (facts.endIsFinal) return {Phase::kNone, Action::kGiveUp};
      // The attempt starts as soon as the end's report returns.
      if (phase == Phase::kResumingAfterDrain) return {phase, Action::kNothing};
      // The suspension was reported when the app left; the foreground
      // restores the connection.
      if (facts.inBackground) return {Phase::kSuspended, Action::kNothing};
      if (facts.retryableError) return {Phase::kWaiting, Action::kRetryOrGiveUp};
      return {Phase::kNone, Action::kGiveUp};

    case Event::kEndReported:
      if (phase == Phase::kResumingAfterDrain) return {Phase::kAttempting, Action::kStartAttempt};
      // The host's connect() waited for the old connection to end.
      if (facts.connectRequested) return {phase, Action::kStartAttempt};
      return {phase, Action::kNothing};

    case Event::kTimerFired:
      if (facts.connection == kLYRConnectionStateDisconnected) {
        return {Phase::kAttempting, Action::kStartAttempt};
      }
      return {phase, Action::kNothing};

    case Event::kRejoinEnded:
      // The host may have ended the connection from inside a report of the
      // join; that end reported the paused application already.
      if (phase != Phase::kRejoining) return {phase, Action::kNothing};
      return {Phase::kNone, Action::kReportRejoinEnded};

    case Event::kHostDisconnects:
      // A connection waiting to be restored ends here and now; one that is
      // up or ending reports its end when the socket does.
      if (facts.connection == kLYRConnectionStateDisconnected && phase != Phase::kNone) {
        return {Phase::kNone, Action::kGiveUp};
      }
      return {Phase::kNone, Action::kNothing};

    case Event::kWentToBackground:
      switch (facts.connection) {
        case kLYRConnectionStateConnecting:
        case kLYRConnectionStateConnected:
          return {Phase::kSuspended, Suspended(phase) ? Action::kNothing
                                                      : Action::kSuspendConnection};
        case kLYRConnectionStateDisconnected:
          // A reconnection that was waiting resumes in the foreground.
          if (phase != Phase::kNone) return {Phase::kSuspended, Action::kNothing};
          return {phase, Action::kStopWatching};
        case kLYRConnectionStateDisconnecting:
          // A suspended connection that drains stays suspended; any other
          // end under way is final.
          if (Suspended(phase)) return {Phase::kSuspended, Action::kNothing};
          return {phase, Action::kStopWatching};
      }
      break;

    case Event::kComingToForeground:
      if (phase != Phase::kSuspended) return {phase, Action::kNothing};
      switch (facts.connection) {
        case kLYRConnectionStateDisconnecting:
          return {Phase::kResumingAfterDrain, Action::kNothing};
        case kLYRConnectionStateDisconnected:
          return {Phase::kAttempting, Action::kStartAttempt};
        case kLYRConnectionStateConnecting:
        case kLYRConnectionStateConnected:
          return {phase, Action::kNothing};  // an attempt is already under way
      }
      break;

    case Event::kRetryScheduled:
      // Once per recovery, and only for a connection the host saw up: a
      // first connection still being tried was never suspended.
      if (facts.connectedBefore && !facts.suspensionReported) {
        return {phase, Action::kReportSuspended};
      }
      return {phase, Action::kNothing};

    case Event::kGaveUp:
      // Giving up in the background keeps watching the app's state.
      if (facts.inBackground) return {phase, Action::kNothing};
      return {phase, Action::kStopWatching};
  }
  return {phase, Action::kNothing};
}

std::optional<double> LYRReconnectionPolicy::retryDelay(
    platform::TimePoint now, platform::TimePoint windowStart,
    std::optional<platform::TimePoint> lastAttempt) {
  auto seconds = [](platform::Duration d) { return std::chrono::duration<double>(d).count(); };
  double since_attempt = lastAttempt ? seconds(now - *lastAttempt) : kSpacing;
  double delay = std::max(0.0, kSpacing - since_attempt);
  if (seconds(now - windowStart) + delay >= kWindow) return std::nullopt;
  return delay;
}

const char* LYRReconnectionPolicy::nameOf(Phase phase) {
  switch (phase) {
    case Phase::kNone:
      return "none";
    case Phase::kWaiting:
      return "waiting";
    case Phase::kAttempting:
      return "attempting";
    case Phase::kRejoining:
      return "rejoining";
    case Phase::kSuspended:
      return "suspended";
    case Phase::kResumingAfterDrain:
      return "resuming after drain";
  }
  return "?";
}
