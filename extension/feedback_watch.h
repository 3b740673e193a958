#ifndef EXTENSION_FEEDBACK_WATCH_H_
#define EXTENSION_FEEDBACK_WATCH_H_

#include <chrono>
#include <optional>

#include "platform/runloop/clock.h"

// Tells from a session's media feedback whether the receiver is still
// there: a receiver acknowledges every frame within its playout delay (400
// ms at most), so frames sent and left unacknowledged for kSilence mean it
// is gone (powered off, unplugged, its network down), long before the cast
// channel's heartbeat would say so. The first acknowledgement after such a
// silence means it is back, and the stream was interrupted for the time
// in between. The watch arms at the first acknowledgement: until the
// receiver has answered once, a slow start (an encoder warming up on a busy
// machine) is no loss.
//
// Plain state, no timers: its owner feeds it events and asks at its own
// pace. One thread (the main thread).
class FeedbackWatch {
 public:
  static constexpr platform::Duration kSilence = std::chrono::seconds(3);

  // A session began at `now`: nothing is owed yet.
  void start(platform::TimePoint now);
  void frameSent(platform::TimePoint now);
  // true when this acknowledgement ends a silence that lost() reported;
  // outage() then says how long it lasted.
  bool acknowledged(platform::TimePoint now);
  // true once per silence: after the first acknowledgement, frames went
  // out and none was acknowledged for kSilence.
  bool lost(platform::TimePoint now);

  bool silent() const { return lost_since_.has_value(); }
  platform::Duration outage() const { return outage_; }

 private:
  bool armed_ = false;
  platform::TimePoint last_ack_{};
  std::optional<platform::TimePoint> first_unacked_;
  std::optional<platform::TimePoint> lost_since_;
  platform::Duration outage_{};
};

#endif  // EXTENSION_FEEDBACK_WATCH_H_
