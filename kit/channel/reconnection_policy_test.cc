/*
 * Drives the reconnection policy as the pure function it is: phase, event and facts go in, and the
 * next phase and action are compared with what is expected. One test walks a table of single
 * steps, a second sweeps the phases for the ends that must leave nothing to restore, and a third
 * checks the retry delay against fixed times. Small builders fill in just the facts an event
 * reads, and the rest keep their defaults. No state passes from one step to the next, so rows can
 * be added or reordered freely.
 */
#include "kit/channel/reconnection_policy.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Phase = LYRReconnectionPolicy::Phase;
using Event = LYRReconnectionPolicy::Event;
using Action = LYRReconnectionPolicy::Action;
using Facts = LYRReconnectionPolicy::Facts;

// Kept by hand: a phase added to the enum must be added here too, or the sweep over final ends and
// host disconnects silently skips it.
constexpr Phase kAllPhases[] = {Phase::kNone,      Phase::kWaiting,   Phase::kAttempting,
                                Phase::kRejoining, Phase::kSuspended, Phase::kResumingAfterDrain};

// For the events decided by the connection's state: the timer, the host's disconnect, and the
// moves to background and foreground.
Facts With(LYRConnectionState connection) {
  Facts facts;
  facts.connection = connection;
  return facts;
}

// Both flags matter only together with the phase. With (true, true), kAttempting leads to a
// rejoin, while kNone reports a plain first connection, because nothing was being restored.
Facts Authenticated(bool applicationPaused, bool connectedBefore) {
  Facts facts;
  facts.applicationPaused = applicationPaused;
  facts.connectedBefore = connectedBefore;
  return facts;
}

// The arguments stand in the order in which decide() tests them: a final end wins over the
// background, and the background wins over a retryable error. The kResumingAfterDrain check sits
// between the first two.
Facts Ended(bool endIsFinal, bool inBackground, bool retryableError) {
  Facts facts;
  facts.endIsFinal = endIsFinal;
  facts.inBackground = inBackground;
  facts.retryableError = retryableError;
  return facts;
}

// The request matters outside kResumingAfterDrain; in that phase the attempt starts with or
// without it, and the phase moves on to kAttempting.
Facts EndReported(bool connectRequested) {
  Facts facts;
  facts.connectRequested = connectRequested;
  return facts;
}

// Only (true, false) leads to a report: the connection was up before, and the host has not yet
// heard of this suspension.
Facts RetryScheduled(bool connectedBefore, bool suspensionReported) {
  Facts facts;
  facts.connectedBefore = connectedBefore;
  facts.suspensionReported = suspensionReported;
  return facts;
}

// Sets the same field as the background flag of Ended, but here it chooses between kNothing and
// kStopWatching and leaves the phase alone.
Facts GaveUp(bool inBackground) {
  Facts facts;
  facts.inBackground = inBackground;
  return facts;
}

// One step of the policy: the inputs, then the expected outcome. The name is printed when the row
// fails, so it should tell the situation apart from its neighbours.
struct Row {
  const char* name;
  Phase phase;
  Event event;
  Facts facts;
  Phase next;
  Action action;
};

TEST(ReconnectionPolicyTest, EachRoadMovesToItsPhaseAndAction) {
  // Rows with {} for facts use the defaults: disconnected, and every flag false. Several rows pin
  // the order of checks inside decide(). "own end while draining to resume" gives up although its
  // phase would otherwise hold, and "drain ended after the foreground" holds its phase although
  // the error allows no retry.
  const Row rows[] = {
      // An attempt restores what waits to be restored, and nothing else.
      {"retry starts", Phase::kWaiting, Event::kAttemptStarts, {}, Phase::kAttempting,
       Action::kNothing},
      {"foreground attempt", Phase::kSuspended, Event::kAttemptStarts, {}, Phase::kAttempting,
       Action::kNothing},
      {"attempt after the drain", Phase::kResumingAfterDrain, Event::kAttemptStarts, {},
       Phase::kAttempting, Action::kNothing},
      {"first attempt", Phase::kNone, Event::kAttemptStarts, {}, Phase::kNone, Action::kNothing},
      {"attempt during a rejoin", Phase::kRejoining, Event::kAttemptStarts, {}, Phase::kRejoining,
       Action::kNothing},

      // Authentication: rejoin, resume, or a first connection.
      {"restored with an application paused", Phase::kAttempting, Event::kAuthenticated,
       Authenticated(true, true), Phase::kRejoining, Action::kRejoin},
      {"restored with nothing paused", Phase::kAttempting, Event::kAuthenticated,
       Authenticated(false, true), Phase::kNone, Action::kReportResumed},
      {"first connection reached on a retry", Phase::kAttempting, Event::kAuthenticated,
       Authenticated(false, false), Phase::kNone, Action::kReportConnected},
      {"first connection", Phase::kNone, Event::kAuthenticated, Authenticated(false, false),
       Phase::kNone, Action::kReportConnected},
      {"a paused application outside a reconnection is not rejoined", Phase::kNone,
       Event::kAuthenticated, Authenticated(true, true), Phase::kNone, Action::kReportConnected},

      // The end of a connection.
      {"network error while up", Phase::kNone, Event::kConnectionEnded,
       Ended(false, false, true), Phase::kWaiting, Action::kRetryOrGiveUp},
      {"network error during a rejoin", Phase::kRejoining, Event::kConnectionEnded,
       Ended(false, false, true), Phase::kWaiting, Action::kRetryOrGiveUp},
      {"authentication failure", Phase::kAttempting, Event::kConnectionEnded,
       Ended(false, false, false), Phase::kNone, Action::kGiveUp},
      {"host's or manager's own end", Phase::kWaiting, Event::kConnectionEnded,
       Ended(true, false, true), Phase::kNone, Action::kGiveUp},
      {"own end while draining to resume", Phase::kResumingAfterDrain, Event::kConnectionEnded,
       Ended(true, false, true), Phase::kNone, Action::kGiveUp},
      {"end in the background", Phase::kSuspended, Event::kConnectionEnded,
       Ended(false, true, true), Phase::kSuspended, Action::kNothing},
      {"end of an attempt in the background", Phase::kAttempting, Event::kConnectionEnded,
       Ended(false, true, true), Phase::kSuspended, Action::kNothing},
      {"drain ended after the foreground", Phase::kResumingAfterDrain, Event::kConnectionEnded,
       Ended(false, false, false), Phase::kResumingAfterDrain, Action::kNothing},
      {"then its report returned", Phase::kResumingAfterDrain, Event::kEndReported, {},
       Phase::kAttempting, Action::kStartAttempt},
      {"a report with nothing to resume", Phase::kWaiting, Event::kEndReported, {},
       Phase::kWaiting, Action::kNothing},
      {"host connected while its disconnect drained", Phase::kNone, Event::kEndReported,
       EndReported(true), Phase::kNone, Action::kStartAttempt},
      {"the end of a drain nobody waits on", Phase::kNone, Event::kEndReported,
       EndReported(false), Phase::kNone, Action::kNothing},
      {"host connected while draining to resume", Phase::kResumingAfterDrain,
       Event::kEndReported, EndReported(true), Phase::kAttempting, Action::kStartAttempt},

      // A scheduled retry tells the host of the suspension once per recovery.
      {"retry of a connection that was up", Phase::kWaiting, Event::kRetryScheduled,
       RetryScheduled(true, false), Phase::kWaiting, Action::kReportSuspended},
      {"further retry of the same recovery", Phase::kWaiting, Event::kRetryScheduled,
       RetryScheduled(true, true), Phase::kWaiting, Action::kNothing},
      {"retry of a first connection", Phase::kWaiting, Event::kRetryScheduled,
       RetryScheduled(false, false), Phase::kWaiting, Action::kNothing},

      // Giving up stops watching the app's state, except in the background.
      {"give up in the foreground", Phase::kNone, Event::kGaveUp, GaveUp(false), Phase::kNone,
       Action::kStopWatching},
      {"give up in the background", Phase::kNone, Event::kGaveUp, GaveUp(true), Phase::kNone,
       Action::kNothing},

      // The timer.
      {"timer while disconnected", Phase::kWaiting, Event::kTimerFired,
       With(kLYRConnectionStateDisconnected), Phase::kAttempting, Action::kStartAttempt},
      {"timer while the host connects", Phase::kWaiting, Event::kTimerFired,
       With(kLYRConnectionStateConnecting), Phase::kWaiting, Action::kNothing},

      // The rejoin's end.
      {"rejoin ends", Phase::kRejoining, Event::kRejoinEnded, {}, Phase::kNone,
       Action::kReportRejoinEnded},
      {"rejoin end after the host ended it", Phase::kNone, Event::kRejoinEnded, {}, Phase::kNone,
       Action::kNothing},

      // The host's disconnect.
      {"disconnect while a retry waits", Phase::kWaiting, Event::kHostDisconnects,
       With(kLYRConnectionStateDisconnected), Phase::kNone, Action::kGiveUp},
      {"disconnect while suspended and ended", Phase::kSuspended, Event::kHostDisconnects,
       With(kLYRConnectionStateDisconnected), Phase::kNone, Action::kGiveUp},
      {"disconnect while up", Phase::kNone, Event::kHostDisconnects,
       With(kLYRConnectionStateConnected), Phase::kNone, Action::kNothing},
      {"disconnect during a retry's attempt", Phase::kAttempting, Event::kHostDisconnects,
       With(kLYRConnectionStateConnecting), Phase::kNone, Action::kNothing},
      {"disconnect with nothing going on", Phase::kNone, Event::kHostDisconnects,
       With(kLYRConnectionStateDisconnected), Phase::kNone, Action::kNothing},

      // The background.
      {"background while up", Phase::kNone, Event::kWentToBackground,
       With(kLYRConnectionStateConnected), Phase::kSuspended, Action::kSuspendConnection},
      {"background while connecting", Phase::kAttempting, Event::kWentToBackground,
       With(kLYRConnectionStateConnecting), Phase::kSuspended, Action::kSuspendConnection},
      {"background while a retry waits", Phase::kWaiting, Event::kWentToBackground,
       With(kLYRConnectionStateDisconnected), Phase::kSuspended, Action::kNothing},
      {"background with nothing to restore", Phase::kNone, Event::kWentToBackground,
       With(kLYRConnectionStateDisconnected), Phase::kNone, Action::kStopWatching},
      {"background while the host's disconnect drains", Phase::kNone, Event::kWentToBackground,
       With(kLYRConnectionStateDisconnecting), Phase::kNone, Action::kStopWatching},
      {"background again while resuming after the drain", Phase::kResumingAfterDrain,
       Event::kWentToBackground, With(kLYRConnectionStateDisconnecting), Phase::kSuspended,
       Action::kNothing},

      // The foreground.
      {"foreground after the end", Phase::kSuspended, Event::kComingToForeground,
       With(kLYRConnectionStateDisconnected), Phase::kAttempting, Action::kStartAttempt},
      {"foreground while draining", Phase::kSuspended, Event::kComingToForeground,
       With(kLYRConnectionStateDisconnecting), Phase::kResumingAfterDrain, Action::kNothing},
      {"foreground while the host connects", Phase::kSuspended, Event::kComingToForeground,
       With(kLYRConnectionStateConnecting), Phase::kSuspended, Action::kNothing},
      {"foreground with nothing suspended", Phase::kWaiting, Event::kComingToForeground,
       With(kLYRConnectionStateDisconnected), Phase::kWaiting, Action::kNothing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's phase is passed in directly, so a situation is tested without first playing the
    // events that lead to it.
    auto decision = LYRReconnectionPolicy::decide(row.phase, row.event, row.facts);
    // One side is made a std::string so that the text is compared rather than two pointers, and a
    // failure shows phase names instead of numbers.
    EXPECT_EQ(LYRReconnectionPolicy::nameOf(decision.next), std::string(LYRReconnectionPolicy::nameOf(row.next)));
    // Actions have no name function, so a mismatch shows their positions in the enum.
    EXPECT_EQ(static_cast<int>(decision.action), static_cast<int>(row.action));
  }
}

// Whatever the phase, a final end gives up, and the host's disconnect leaves
// nothing to restore.
TEST(ReconnectionPolicyTest, FinalEndsAndTheHostsDisconnectLeaveNothingToRestore) {
  for (Phase phase : kAllPhases) {
    SCOPED_TRACE(LYRReconnectionPolicy::nameOf(phase));
    // The other two flags are set as well, to show that a final end overrides both the background
    // and a retryable error. The parentheses keep the comma inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(LYRReconnectionPolicy::decide(phase, Event::kConnectionEnded,
                                            Ended(true, true, true)),
              (LYRReconnectionPolicy::Decision{Phase::kNone, Action::kGiveUp}));
    for (auto connection : {kLYRConnectionStateDisconnected, kLYRConnectionStateConnecting,
                            kLYRConnectionStateConnected, kLYRConnectionStateDisconnecting}) {
      // Only the phase is compared, because the action varies: a disconnected manager in a phase
      // other than kNone gives up at once, while the other combinations do nothing here.
      EXPECT_EQ(LYRReconnectionPolicy::decide(phase, Event::kHostDisconnects, With(connection))
                    .next,
                Phase::kNone);
    }
  }
}

TEST(ReconnectionPolicyTest, RetriesAreSpacedAndStayInsideTheWindow) {
  using std::chrono::milliseconds;
  // An arbitrary fixed origin instead of the real clock, so the delays are the same on every run.
  const platform::TimePoint start{std::chrono::hours(1)};
  struct Case {
    const char* name;
    // Ages are counted back from `now` in milliseconds, while the expected delay is in seconds.
    int windowOpenedMsAgo;
    std::optional<int> lastAttemptMsAgo;
    // Empty means the retry is refused, which differs from 0.0, a retry at once.
    std::optional<double> delay;
  };
  // The delay is what remains of the 3 s spacing, and the window's age plus that delay must stay
  // below 15 s. Opened 13 s ago with an attempt 1 s ago: 3 - 1 = 2 and 13 + 2 = 15, refused.
  // Opened 12.5 s ago: 12.5 + 2 = 14.5, allowed. At 14.9 s with the spacing used up, the delay is
  // 0 and 14.9 still fits.
  const Case cases[] = {
      {"an attempt that failed after 1 s waits 2 s more", 1000, 1000, 2.0},
      {"an attempt that failed after 4 s is retried at once", 4000, 4000, 0.0},
      {"no attempt made counts as long ago", 0, std::nullopt, 0.0},
      {"a retry that would start at 15 s is refused", 13000, 1000, std::nullopt},
      {"a retry that starts just inside the window", 12500, 1000, 2.0},
      {"late in the window with the spacing done", 14900, 3000, 0.0},
      {"past the window", 15000, 5000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::TimePoint now = start + milliseconds(20000);
    std::optional<platform::TimePoint> last;
    // Left empty when no attempt was made; retryDelay then takes the spacing as already served.
    if (c.lastAttemptMsAgo) last = now - milliseconds(*c.lastAttemptMsAgo);
    auto delay =
        LYRReconnectionPolicy::retryDelay(now, now - milliseconds(c.windowOpenedMsAgo), last);
    // Fatal, unlike the checks in the table test: if only the policy returned a delay, the
    // comparison below would read an empty expected value.
    ASSERT_EQ(delay.has_value(), c.delay.has_value());
    if (delay) {
      // Allows for rounding, since the delay comes from subtracting seconds held as doubles.
      EXPECT_DOUBLE_EQ(*delay, *c.delay);
    }
  }
}

}  // namespace
