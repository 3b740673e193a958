#include "extension/feedback_watch.h"

void FeedbackWatch::start(platform::TimePoint now) {
  armed_ = false;
  last_ack_ = now;
  first_unacked_.reset();
  lost_since_.reset();
  outage_ = {};
}

void FeedbackWatch::frameSent(platform::TimePoint now) {
  if (!first_unacked_) first_unacked_ = now;
}

bool FeedbackWatch::acknowledged(platform::TimePoint now) {
  armed_ = true;
  last_ack_ = now;
  first_unacked_.reset();
  if (!lost_since_) return false;
  outage_ = now - *lost_since_;
  lost_since_.reset();
  return true;
}

bool FeedbackWatch::lost(platform::TimePoint now) {
  if (!armed_ || lost_since_ || !first_unacked_) return false;
  // Silence counts from the later of the last acknowledgement and the
  // first frame still owed one: a pause in the source owes nothing.
  const platform::TimePoint from = std::max(last_ack_, *first_unacked_);
  if (now - from < kSilence) return false;
  lost_since_ = from;
  return true;
}
