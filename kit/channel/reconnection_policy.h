#pragma once

#include <optional>

#include "kit/channel/connection_state.h"
#include "platform/runloop/clock.h"

// What the device manager does to restore a receiver connection, as a table:
// from the reconnection's phase, an event and the facts the manager holds at
// that moment to the next phase and the one action the manager performs.
// Pure: it owns no timer, socket or delegate and never calls out, so every
// road is tested without them; the manager keeps the state and does the work.
//
// The phases and the events that move between them:
//   kNone      --network error, window open-->        kWaiting (the timer retries)
//   kWaiting   --timer fired-->                       kAttempting
//   kAttempting --authenticated, app paused-->        kRejoining
//   kAttempting --authenticated, nothing paused-->    kNone (resumed)
//   kRejoining --join connected or failed-->          kNone (resumed)
//   kRejoining --network error, window open-->        kWaiting (app stays paused)
//   any        --background, something to restore-->  kSuspended
//   kSuspended --foreground, connection ended-->      kAttempting
//   kNone      --end reported, host asked to connect--> (attempt starts)
//   kSuspended --foreground, still draining-->        kResumingAfterDrain
//   kResumingAfterDrain --drain ends-->               kAttempting
//   kResumingAfterDrain --background-->               kSuspended
//   any        --host disconnect, window shut,
//                authentication failure-->            kNone (given up)
class LYRReconnectionPolicy {
 public:
  enum class Phase {
    // Nothing to restore: the first connection, an up connection, or one
    // that ended for good.
    kNone,
    // The network failed; the reconnect timer starts the next attempt.
    kWaiting,
    // An attempt to restore the connection is under way.
    kAttempting,
    // The receiver connection is back; the paused application's join waits
    // for its status. Ends, whatever the join's fate, with the resume report.
    kRejoining,
    // The app is in the background; its connection was ended (or still
    // drains) to be restored in the foreground.
    kSuspended,
    // Back in the foreground while the suspended connection still drains:
    // the attempt starts once it has ended.
    kResumingAfterDrain,
  };

  enum class Event {
    // A connection attempt starts (first, retried, deferred or resumed).
    kAttemptStarts,
    // The receiver authenticated and the receiver connection is up.
    kAuthenticated,
    // The socket reported the end of the connection (or of the attempt).
    kConnectionEnded,
    // The report of that end has returned and the manager is still
    // disconnected.
    kEndReported,
    // The reconnect timer fired.
    kTimerFired,
    // The paused application's join ended, joined or not.
    kRejoinEnded,
    // The host asked to disconnect.
    kHostDisconnects,
    // The app went to the background (only while watching).
    kWentToBackground,
    // The app is about to return to the foreground (only while watching).
    kComingToForeground,
    // The retry after a network loss has been scheduled (phase kWaiting).
    kRetryScheduled,
    // The manager gave up and reported the end (phase kNone).
    kGaveUp,
  };

  enum class Action {
    kNothing,
    // Start a new connection attempt.
    kStartAttempt,
    // Join the paused application again; its end is kRejoinEnded.
    kRejoin,
    // Tell the host the receiver connection is up for the first time.
    kReportConnected,
    // Tell the host the connection was restored (no application rejoined).
    kReportResumed,
    // Tell the host how the rejoin went, and of the application's loss.
    kReportRejoinEnded,
    // Retry after a spacing, inside the window (retryDelay); when that is
    // refused, give up.
    kRetryOrGiveUp,
    // Give up: forget the paused application and report the end.
    kGiveUp,
    // End the connection without leaving the application and report the
    // suspension; the foreground restores it.
    kSuspendConnection,
    // Nothing to restore in the foreground: stop watching the app's state.
    kStopWatching,
    // Tell the host the network loss suspended the connection.
    kReportSuspended,
  };

  // What the manager knows when the event happens; each event reads only
  // the facts it names.
  struct Facts {
    // kAuthenticated, kWentToBackground, kComingToForeground, kTimerFired,
    // kHostDisconnects.
    LYRConnectionState connection = kLYRConnectionStateDisconnected;
    // kAuthenticated: an application waits to be joined again.
    bool applicationPaused = false;
    // kAuthenticated, kRetryScheduled: the receiver connection had been up
    // before in this run of reconnection.
    bool connectedBefore = false;
    // kConnectionEnded: the host or the manager itself ended the connection.
    bool endIsFinal = false;
    // kConnectionEnded: the app's state is watched and it is in the
    // background (the suspension was reported when it left).
    // kGaveUp: the last life-cycle notification said background.
    bool inBackground = false;
    // kConnectionEnded: the error allows a retry (there is one, and it is
    // not an authentication failure).
    bool retryableError = false;
    // kEndReported: the host called connect() while the connection drained.
    bool connectRequested = false;
    // kRetryScheduled: the host already heard of this recovery's suspension.
    bool suspensionReported = false;
  };

  struct Decision {
    Phase next;
    Action action;
    bool operator==(const Decision&) const = default;
  };

  static Decision decide(Phase phase, Event event, const Facts& facts);

  // Retries start at least this far apart, and within this long of the loss
  // that opened the window, whatever the reconnect timeout says.
  static constexpr double kSpacing = 3.0;
  static constexpr double kWindow = 15.0;

  // The delay before the next attempt, or nullopt when the window is shut:
  // at least kSpacing after the last attempt, and the attempt still inside
  // kWindow of `windowStart`. A last attempt never made counts as long ago.
  static std::optional<double> retryDelay(platform::TimePoint now,
                                          platform::TimePoint windowStart,
                                          std::optional<platform::TimePoint> lastAttempt);

  static const char* nameOf(Phase phase);
};
