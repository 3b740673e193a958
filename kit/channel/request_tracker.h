#pragma once

#include <cstdint>
#include <memory>

#include "platform/runloop/timer.h"

class LYRRequestTracker;

class LYRRequestTrackerDelegate {
 public:
  virtual ~LYRRequestTrackerDelegate() = default;
  // No reply within the timeout; the tracker is idle again.
  virtual void requestTrackerDidTimeOut(LYRRequestTracker& tracker, int64_t requestID) = 0;
  // A newer request of the same kind took this one's place.
  virtual void requestTrackerDidReplace(LYRRequestTracker& tracker, int64_t requestID) = 0;
  virtual void requestTrackerDidCancel(LYRRequestTracker& tracker, int64_t requestID) {
    (void)tracker, (void)requestID;
  }
};

// Remembers the one outstanding request of a kind and reports its timeout,
// replacement or cancellation to a weak delegate. Main thread; the timeout
// timer runs on the main run loop and is owned by the tracker, so destroying
// the tracker cancels it.
class LYRRequestTracker : public std::enable_shared_from_this<LYRRequestTracker> {
 public:
  // A timeout of zero or less never fires.
  static std::shared_ptr<LYRRequestTracker> create(double timeout);

  double timeout() const { return timeout_; }
  void setTimeout(double timeout) { timeout_ = timeout; }
  // 0 when idle.
  int64_t requestID() const { return request_id_; }
  // Wall-clock seconds since 1970 when tracking started; 0 when idle.
  double startTime() const { return start_time_; }
  bool isTracking() const { return request_id_ != 0; }

  std::shared_ptr<LYRRequestTrackerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LYRRequestTrackerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // Replaces any tracked request and tracks `requestID` from now, with a
  // timer when the timeout is positive and the id is not 0. The replaced
  // request is reported last, so the report sees the new one tracked and
  // may itself replace it.
  void track(int64_t requestID);
  // Stops tracking silently; whether something was tracked.
  bool clear();
  // clear() when `requestID` is not 0 and is the tracked one.
  bool clearIfTracking(int64_t requestID);
  // As clearIfTracking, then reports the cancellation.
  bool cancelIfTracking(int64_t requestID);

 private:
  explicit LYRRequestTracker(double timeout) : timeout_(timeout) {}
  void timerFired(platform::Timer& timer);

  double timeout_;
  int64_t request_id_ = 0;
  double start_time_ = 0;
  std::shared_ptr<platform::Timer> timer_;
  std::weak_ptr<LYRRequestTrackerDelegate> delegate_;
};
