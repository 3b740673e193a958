/*
 * Holds one request id at a time and ends it by replacement, clearing, cancellation or a timeout.
 * The id, start time and timer are settled before the delegate is called, so a callback sees the
 * final state and may start a new request.
 */
#include "kit/channel/request_tracker.h"

#include <chrono>

#include "kit/channel/weak_timer_target.h"

std::shared_ptr<LYRRequestTracker> LYRRequestTracker::create(double timeout) {
  return std::shared_ptr<LYRRequestTracker>(new LYRRequestTracker(timeout));
}

void LYRRequestTracker::track(int64_t requestID) {
  // Keeps the tracker alive to the end of the call, since the delegate may drop the last outside
  // reference.
  auto self = shared_from_this();
  // Read before clear() zeroes it.
  int64_t replaced = request_id_;
  clear();
  request_id_ = requestID;
  start_time_ = std::chrono::duration<double>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  if (timeout_ > 0 && requestID != 0) {
    timer_ = lyr_scheduledTimerWithTimeInterval(timeout_, std::weak_ptr<LYRRequestTracker>(self),
                                                &LYRRequestTracker::timerFired, false);
    lyr_setTolerance(*timer_, 1.0);
  }
  if (replaced != 0) {
    if (auto d = delegate()) d->requestTrackerDidReplace(*this, replaced);
  }
}

bool LYRRequestTracker::clear() {
  if (timer_) {
    timer_->invalidate();
    timer_.reset();
  }
  if (!isTracking()) {
    start_time_ = 0;
    return false;
  }
  request_id_ = 0;
  start_time_ = 0;
  return true;
}

bool LYRRequestTracker::clearIfTracking(int64_t requestID) {
  // Id 0 is refused first, as it would equal request_id_ when idle.
  if (requestID == 0 || requestID != request_id_) return false;
  return clear();
}

bool LYRRequestTracker::cancelIfTracking(int64_t requestID) {
  if (!clearIfTracking(requestID)) return false;
  auto self = shared_from_this();
  if (auto d = delegate()) d->requestTrackerDidCancel(*this, requestID);
  return true;
}

void LYRRequestTracker::timerFired(platform::Timer&) {
  auto self = shared_from_this();
  // Saved before the reset, because the report names it.
  int64_t expired = request_id_;
  timer_.reset();
  request_id_ = 0;
  start_time_ = 0;
  if (auto d = delegate()) d->requestTrackerDidTimeOut(*this, expired);
}
