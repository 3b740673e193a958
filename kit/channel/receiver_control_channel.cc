/*
 * Turns launch, stop, status, availability and volume calls into JSON requests to the receiver,
 * and matches the replies to them by request id. sendRequest numbers and sends a request, then
 * hands the id to the tracker for its kind; didReceiveTextMessage sorts replies by type and clears
 * the tracker that holds the id. Outcomes go to a weakly held delegate. That delegate may drop the
 * channel during a report, so the entry points that report hold a shared pointer to the channel
 * until they return.
 */
#include "kit/channel/receiver_control_channel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "kit/channel/additions.h"
#include "kit/base/assertion.h"
#include "kit/base/logger.h"

namespace {

// A float written with its shortest exact text (0.3f as 0.3, not
// 0.30000001192092896).
double ShortestDouble(float value) {
  // to_chars writes no terminator, so one byte is held back for it. Parsing the text as a double
  // gives the value whose JSON form is short again: 0.3f becomes "0.3", then 0.3.
  char text[32];
  auto result = std::to_chars(text, text + sizeof text - 1, value);
  *result.ptr = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace

std::shared_ptr<LYRReceiverControlChannel> LYRReceiverControlChannel::create(
    std::string receiverDestinationID) {
  // The trackers get their delegate here rather than in the constructor, because a weak pointer to
  // the channel exists only once a shared_ptr owns it. The constructor is private, so make_shared
  // cannot be used.
  auto channel = std::shared_ptr<LYRReceiverControlChannel>(
      new LYRReceiverControlChannel(std::move(receiverDestinationID)));
  std::weak_ptr<LYRRequestTrackerDelegate> weak = channel;
  for (const auto& tracker : channel->trackers()) tracker->setDelegate(weak);
  return channel;
}

LYRReceiverControlChannel::LYRReceiverControlChannel(std::string receiverDestinationID)
    : LYRCastChannel(kNamespace),
      receiver_destination_id_(std::move(receiverDestinationID)),
      launch_tracker_(LYRRequestTracker::create(kLaunchTimeout)),
      stop_tracker_(LYRRequestTracker::create(kRequestTimeout)),
      status_tracker_(LYRRequestTracker::create(kRequestTimeout)),
      volume_tracker_(LYRRequestTracker::create(kRequestTimeout)),
      mute_tracker_(LYRRequestTracker::create(kRequestTimeout)),
      availability_tracker_(LYRRequestTracker::create(kRequestTimeout)) {}

std::vector<std::shared_ptr<LYRRequestTracker>> LYRReceiverControlChannel::trackers() const {
  return {launch_tracker_, stop_tracker_,   status_tracker_,
          volume_tracker_, mute_tracker_,   availability_tracker_};
}

int64_t LYRReceiverControlChannel::sendRequest(LYRRequestTracker& tracker, LYRJSONValue request) {
  int64_t id = generateRequestID();
  if (id == kLYRInvalidRequestID) return kLYRInvalidRequestID;
  request["requestId"] = id;
  auto text = LYRJSONUtils::writeJSON(request);
  // A request that could not be sent replaces nothing. Replies arrive from
  // the run loop only, so tracking after the send misses none.
  if (!text || !sendTextMessage(*text, receiver_destination_id_)) return kLYRInvalidRequestID;
  // If the tracker already held an id, this reports the old one through requestTrackerDidReplace.
  tracker.track(id);
  return id;
}

int64_t LYRReceiverControlChannel::launchApplication(
    const std::optional<std::string>& applicationID,
    const std::optional<std::string>& senderLanguageCode) {
  if (!applicationID) LYRAssertionFailure("applicationID must be non-nil");
  auto self = shared_from_this();
  // Unlike the other kinds, a second launch does not replace the first: it is turned away before
  // anything is sent, and the outstanding one keeps its tracker and its timeout.
  if (launch_tracker_->isTracking()) {
    LYR_LOG("Cannot launch an application while an application is already launching.");
    reportLaunchFailure(kLYRErrorCodeDuplicateRequest);
    return kLYRInvalidRequestID;
  }
  LYRJSONValue request = {{"type", "LAUNCH"}, {"appId", *applicationID}};
  if (senderLanguageCode) request["language"] = *senderLanguageCode;
  int64_t id = sendRequest(*launch_tracker_, std::move(request));
  if (id == kLYRInvalidRequestID) reportLaunchFailure(kLYRErrorCodeNetworkError);
  return id;
}

int64_t LYRReceiverControlChannel::stopApplication() {
  // Both stop calls share one tracker, so a stop by session replaces an outstanding plain stop,
  // and the reverse.
  return sendRequest(*stop_tracker_, {{"type", "STOP"}});
}

int64_t LYRReceiverControlChannel::stopApplicationWithSessionID(
    const std::optional<std::string>& sessionID) {
  if (!sessionID) LYRAssertionFailure("session ID must not be nil");
  return sendRequest(*stop_tracker_, {{"type", "STOP"}, {"sessionId", *sessionID}});
}

int64_t LYRReceiverControlChannel::requestDeviceStatus() {
  return sendRequest(*status_tracker_, {{"type", "GET_STATUS"}});
}

int64_t LYRReceiverControlChannel::requestAvailabilityForAppIDs(
    const std::vector<std::string>& applicationIDs) {
  return sendRequest(*availability_tracker_,
                     {{"type", "GET_APP_AVAILABILITY"}, {"appId", applicationIDs}});
}

int64_t LYRReceiverControlChannel::setVolume(float level) {
  // Checked before clamping, because NaN fails both comparisons in std::clamp and would come out
  // unchanged. Infinities are refused too, not turned into 0 or 1.
  if (!std::isfinite(level)) {
    LYR_LOG("Invalid volume level %f; not sending", static_cast<double>(level));
    return kLYRInvalidRequestID;
  }
  float clamped = std::clamp(level, 0.0f, 1.0f);
  // expectedVolume carries the last volume and mute accepted from a status, not the values being
  // requested. With nothing accepted yet, setVolume(1.7f) sends level 1 and expects level 0,
  // unmuted.
  int64_t id = sendRequest(
      *volume_tracker_,
      {{"type", "SET_VOLUME"},
       {"volume", {{"level", ShortestDouble(clamped)}}},
       {"expectedVolume", {{"level", ShortestDouble(last_volume_)}, {"muted", last_muted_}}}});
  if (id != kLYRInvalidRequestID) pending_volume_ = clamped;
  return id;
}

int64_t LYRReceiverControlChannel::setMuted(bool muted) {
  int64_t id = sendRequest(
      *mute_tracker_,
      {{"type", "SET_VOLUME"},
       {"volume", {{"muted", muted}}},
       {"expectedVolume", {{"level", ShortestDouble(last_volume_)}, {"muted", last_muted_}}}});
  if (id != kLYRInvalidRequestID) pending_muted_ = muted;
  return id;
}

void LYRReceiverControlChannel::cancelRequest(int64_t requestID) {
  auto self = shared_from_this();
  // A cancelled stop is forgotten without a report. An id held by another tracker goes through
  // cancelIfTracking and comes back as requestTrackerDidCancel; an id nobody holds does nothing.
  if (stop_tracker_->clearIfTracking(requestID)) return;
  for (const auto& tracker : trackers()) tracker->cancelIfTracking(requestID);
}

int64_t LYRReceiverControlChannel::launchErrorCodeForReason(
    const std::optional<std::string>& reason) {
  if (reason == "BAD_PARAMETER") return kLYRErrorCodeInvalidRequest;
  if (reason == "CANCELLED") return kLYRErrorCodeCancelled;
  if (reason == "NOT_ALLOWED") return kLYRErrorCodeNotAllowed;
  if (reason == "NOT_FOUND") return kLYRErrorCodeApplicationNotFound;
  if (reason == "CAST_INIT_TIMEOUT") return kLYRErrorCodeTimeout;
  return kLYRErrorCodeUnknown;
}

int64_t LYRReceiverControlChannel::invalidRequestCodeForReason(
    const std::optional<std::string>& reason) {
  if (reason == "INVALID_COMMAND" || reason == "DUPLICATE_REQUEST_ID" ||
      reason == "INVALID_PARAMS") {
    return kLYRErrorCodeInvalidRequest;
  }
  if (reason == "INVALID_SESSION_ID") return kLYRErrorCodeInvalidApplicationSessionID;
  return kLYRErrorCodeUnknown;
}

void LYRReceiverControlChannel::didReceiveTextMessage(const std::string& message) {
  auto json = LYRJSONUtils::parseJSON(message);
  if (!json || !json->is_object()) {
    LYR_LOG("Invalid message received: %s", message.c_str());
    return;
  }
  LYR_LOG("received: %s", message.c_str());
  auto self = shared_from_this();
  auto type = lyr_stringForKey(*json, "type");
  // The type may come under "responseType" instead; that key is consulted only when "type" yields
  // no string.
  if (!type) type = lyr_stringForKey(*json, "responseType");
  int64_t request_id = lyr_integerForKey(*json, "requestId");
  if (type == "RECEIVER_STATUS") {
    handleReceiverStatus(*json, request_id);
  } else if (type == "GET_APP_AVAILABILITY" || type == "APP_AVAILABILITY") {
    handleAvailability(*json, request_id);
  } else if (type == "LAUNCH_ERROR") {
    if (launch_tracker_->clearIfTracking(request_id)) {
      reportLaunchFailure(launchErrorCodeForReason(lyr_stringForKey(*json, "reason")));
    }
  } else if (type == "INVALID_REQUEST") {
    int64_t code = invalidRequestCodeForReason(lyr_stringForKey(*json, "reason"));
    for (const auto& tracker : trackers()) {
      // Only a tracker still holding the id reports, so a late refusal of a replaced or timed-out
      // request stays silent.
      if (tracker->clearIfTracking(request_id)) reportRequestFailure(request_id, code);
    }
  }
}

void LYRReceiverControlChannel::handleReceiverStatus(const LYRJSONValue& reply,
                                                     int64_t requestID) {
  static const LYRJSONValue kNoStatus;
  const LYRJSONValue* status = lyr_dictionaryForKey(reply, "status");
  // A missing or non-object status is read as an empty one, so matching requests still end and the
  // delegate still hears of the reply.
  if (!status) status = &kNoStatus;
  LYRReceiverStatus receiver_status = LYRReceiverStatus::createWithJSONObject(*status);
  LYRApplicationStatus application_status = LYRApplicationStatus::createWithJSONObject(*status);

  bool launch_answered = false;
  for (const auto& tracker : trackers()) {
    // A status can answer any kind of request, so each tracker is offered the id. Clearing comes
    // before the reports below, which lets the delegate start a new launch from inside one.
    if (tracker->clearIfTracking(requestID) && tracker == launch_tracker_) launch_answered = true;
  }
  if (launch_answered) {
    const auto& metadata = application_status.metadata();
    if (metadata && metadata->namespaces()) {
      if (auto d = delegate()) {
        d->receiverControlChannelDidLaunchCastApplication(*this, application_status);
      }
    } else {
      // Without the application's namespaces nothing can join it: end the
      // launch as failed rather than leave the caller waiting for it.
      LYR_LOG("Launch answered without a running application's namespaces");
      reportLaunchFailure(metadata ? kLYRErrorCodeUnknown : kLYRErrorCodeApplicationNotRunning);
    }
  }

  // The trackers were cleared above, so the reply to a volume request no longer counts as pending
  // and its volume is accepted. Other statuses may predate the change: after 0.5 was accepted and
  // 0.8 requested, an unrelated status saying 0.1 leaves 0.5 in place. The first status is exempt,
  // as there is no accepted value yet to protect.
  bool volume_pending =
      !awaiting_first_status_ && (volume_tracker_->isTracking() || mute_tracker_->isTracking());
  if (volume_pending || !receiver_status.hasVolume()) {
    receiver_status.setHasVolume(false);
  } else {
    last_volume_ = receiver_status.volume();
    last_muted_ = receiver_status.muted();
  }
  awaiting_first_status_ = false;
  if (auto d = delegate()) {
    d->receiverControlChannelDidReceiveReceiverStatus(*this, receiver_status, application_status,
                                                      requestID);
  }
}

void LYRReceiverControlChannel::handleAvailability(const LYRJSONValue& reply, int64_t requestID) {
  // Done before the early return, so a reply without usable data still ends the request instead of
  // letting it time out.
  availability_tracker_->clearIfTracking(requestID);
  const LYRJSONValue* availability = lyr_dictionaryForKey(reply, "availability");
  auto d = delegate();
  if (!availability || !d) return;
  std::map<std::string, int> result;
  for (const auto& [application_id, value] : availability->items()) {
    // A value that is not a string matches neither text and ends up as 0, like an unknown word.
    auto text = platform::JSONString(value);
    if (text == "APP_AVAILABLE") {
      result[application_id] = 1;
    } else {
      if (text != "APP_UNAVAILABLE") {
        LYR_LOG("Unknown availability string '%s', treating as unavailable",
                text ? text->c_str() : value.dump().c_str());
      }
      result[application_id] = 0;
    }
  }
  d->receiverControlChannelDidReceiveAppAvailability(*this, result);
}

void LYRReceiverControlChannel::reportLaunchFailure(int64_t code) {
  if (auto d = delegate()) {
    d->receiverControlChannelDidFailToLaunchCastApplicationWithError(*this, LYRError::create(code));
  }
}

void LYRReceiverControlChannel::reportRequestFailure(int64_t requestID, int64_t code) {
  if (auto d = delegate()) {
    d->receiverControlChannelRequestDidFailWithID(*this, requestID, LYRError::create(code));
  }
}

void LYRReceiverControlChannel::requestTrackerDidTimeOut(LYRRequestTracker& tracker,
                                                         int64_t requestID) {
  auto self = shared_from_this();
  if (&tracker == launch_tracker_.get()) {
    reportLaunchFailure(kLYRErrorCodeTimeout);
    return;
  }
  reportRequestFailure(requestID, kLYRErrorCodeTimeout);
  // The receiver may or may not have applied the change, so its actual volume is asked for. self
  // matters here: the report above may have released the last outside owner.
  if (&tracker == volume_tracker_.get() || &tracker == mute_tracker_.get()) {
    requestDeviceStatus();
  }
}

void LYRReceiverControlChannel::requestTrackerDidReplace(LYRRequestTracker&, int64_t requestID) {
  auto self = shared_from_this();
  if (auto d = delegate()) d->receiverControlChannelDidReplaceRequestWithID(*this, requestID);
}

void LYRReceiverControlChannel::requestTrackerDidCancel(LYRRequestTracker&, int64_t requestID) {
  auto self = shared_from_this();
  reportRequestFailure(requestID, kLYRErrorCodeCancelled);
}

void LYRReceiverControlChannel::didDisconnect() {
  auto self = shared_from_this();
  // Read before the trackers are cleared, which would erase the answer. Only the launch is
  // reported; other outstanding requests end silently.
  bool was_launching = launch_tracker_->isTracking();
  // Every tracker stops first, so whatever the report below starts is kept.
  for (const auto& tracker : trackers()) tracker->clear();
  if (was_launching) reportLaunchFailure(kLYRErrorCodeDisconnected);
}
