/*
 * Watches for silence with two repeating timers that are scheduled and cancelled together.
 * Starting stores the timings and schedules both; a received JSON object pushes both back;
 * stopping, a disconnect or the timeout clears them. A non-null ping timer is what marks the
 * heartbeat as running.
 */
#include "kit/channel/heartbeat_channel.h"

#include "kit/channel/additions.h"
#include "kit/base/assertion.h"
#include "kit/base/logger.h"
#include "kit/channel/weak_timer_target.h"

std::shared_ptr<LYRHeartbeatChannel> LYRHeartbeatChannel::create() {
  return std::shared_ptr<LYRHeartbeatChannel>(new LYRHeartbeatChannel());
}

void LYRHeartbeatChannel::startHeartbeatWithInactivityTimeout(double seconds) {
  double interval = seconds / 2;
  // Written as a negation so that NaN is refused too, since comparisons with it are false. For 0
  // the test is 0 < 0, for -1 it is -0.5 < -1; both fail.
  if (!(interval < seconds)) {
    LYRAssertionFailure("maxInactivityInterval must be greater than _heartbeatInterval");
  }
  // Stored after the check, so a refused timeout leaves a running heartbeat with its old timings.
  inactivity_timeout_ = seconds;
  heartbeat_interval_ = interval;
  scheduleTimers();
}

void LYRHeartbeatChannel::resetHeartbeat() {
  // Without this check, a message arriving after a stop would start the timers again.
  if (isRunning()) scheduleTimers();
}

void LYRHeartbeatChannel::stopHeartbeat() {
  if (ping_timer_) ping_timer_->invalidate();
  if (inactivity_timer_) inactivity_timer_->invalidate();
  ping_timer_.reset();
  inactivity_timer_.reset();
}

void LYRHeartbeatChannel::scheduleTimers() {
  auto self = std::static_pointer_cast<LYRHeartbeatChannel>(shared_from_this());
  // The channel owns the timers, so they get a weak reference; a strong one could keep the channel
  // alive through its own timers.
  std::weak_ptr<LYRHeartbeatChannel> weak = self;
  if (ping_timer_) ping_timer_->invalidate();
  ping_timer_ = lyr_scheduledTimerWithTimeInterval(heartbeat_interval_, weak,
                                                   &LYRHeartbeatChannel::pingTimerFired, true);
  // A tenth of the period: a 10 s timeout gives a 5 s ping with 0.5 s of tolerance, and 1 s for
  // the inactivity timer.
  lyr_setTolerance(*ping_timer_, heartbeat_interval_ / 10);
  if (inactivity_timer_) inactivity_timer_->invalidate();
  inactivity_timer_ = lyr_scheduledTimerWithTimeInterval(
      inactivity_timeout_, weak, &LYRHeartbeatChannel::inactivityTimerFired, true);
  lyr_setTolerance(*inactivity_timer_, inactivity_timeout_ / 10);
}

// The send result is ignored: a PING that cannot go out leaves the inactivity timer running.
void LYRHeartbeatChannel::pingTimerFired(platform::Timer&) { sendPing(); }

void LYRHeartbeatChannel::inactivityTimerFired(platform::Timer&) {
  // Keeps the channel alive through the report, in which the delegate may release the last other
  // reference.
  auto self = shared_from_this();
  LYR_LOG("Max ping messages sent with no reponse - firing failure message!");
  // Stopped before the report, so a delegate that restarts the heartbeat
  // from inside it keeps its new timers.
  stopHeartbeat();
  if (auto d = delegate()) d->heartbeatChannelDidTimeout(*this);
}

bool LYRHeartbeatChannel::sendPing() {
  return sendTextMessage(R"({"type":"PING"})", kDestination);
}

bool LYRHeartbeatChannel::sendPong() {
  return sendTextMessage(R"({"type":"PONG"})", kDestination);
}

void LYRHeartbeatChannel::didReceiveTextMessage(const std::string& message) {
  auto json = LYRJSONUtils::parseJSON(message);
  if (!json || !json->is_object()) {
    LYR_LOG("Malformed message received; ignoring: %s", message.c_str());
    return;
  }
  // Any JSON object counts as a sign of life, whatever its type; malformed text has returned above
  // and extends nothing.
  resetHeartbeat();
  if (lyr_stringForKey(*json, "type") == "PING") sendPong();
}

// Reconnecting does not resume the heartbeat; it has to be started again.
void LYRHeartbeatChannel::didDisconnect() {
  LYR_LOG("disconnected - stopping heartbeat timer if necessary");
  stopHeartbeat();
}
