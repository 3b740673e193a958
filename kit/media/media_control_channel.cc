/*
 * Turns media commands into JSON requests, and the receiver's messages into a held media status
 * and delegate reports. A command builds its fields and goes through sendRequest(), which numbers,
 * sends and then tracks it. didReceiveTextMessage() sorts replies by type, and the tracker holding
 * the reply's request ID decides what is reported. Commands that act on a media session need a
 * status to have arrived first; loading and asking for status do not. Connecting asks for a
 * status, disconnecting drops it and clears the trackers. Delegate calls may re-enter or release
 * the channel, so methods hold a shared reference around them.
 */
#include "kit/media/media_control_channel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kit/channel/additions.h"
#include "kit/base/logger.h"
#include "kit/media/internal/enum_texts.h"

namespace {

// A steady clock, so that setting the system's time does not shift the estimated stream position.
// The values are useful as differences; their origin means nothing.
double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A float as the nearest double of its 7 significant digits, so that 0.3f
// goes out as 0.3 rather than 0.30000001192092896.
double FloatForWire(float value) {
  // Large enough for seven digits with sign, point and exponent, such as "-1.234568e-38".
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
  return std::strtod(text, nullptr);
}

// The JSON of each item, or nullopt when that gives no element.
std::optional<LYRJSONValue> ItemsArray(const std::vector<LYRMediaQueueItem>& items) {
  if (items.empty()) return std::nullopt;
  LYRJSONValue array = LYRJSONValue::array();
  for (const LYRMediaQueueItem& item : items) array.push_back(item.JSONObject());
  return array;
}

// An absent value leaves the key out altogether, rather than sending null.
void SetCustomData(LYRJSONValue& fields, const std::optional<LYRJSONValue>& customData) {
  if (customData) fields["customData"] = *customData;
}

}  // namespace

// Creation takes two steps because the trackers need a weak reference to the channel, and none can
// be had inside the constructor, before a shared_ptr owns the object. The same ownership is what
// lets shared_from_this() work in the other methods.
std::shared_ptr<LYRMediaControlChannel> LYRMediaControlChannel::create(Clock clock) {
  auto channel =
      std::shared_ptr<LYRMediaControlChannel>(new LYRMediaControlChannel(std::move(clock)));
  std::weak_ptr<LYRRequestTrackerDelegate> weak = channel;
  for (const auto& tracker : channel->request_trackers_) tracker->setDelegate(weak);
  return channel;
}

// An empty clock selects the steady one; a test can pass its own. Each kind of command has its own
// tracker, so a new pause does not replace a pending play. The list at the end repeats all fifteen
// for the loops, and a tracker left out of it would get no delegate and miss replies, cancelling
// and clearing.
LYRMediaControlChannel::LYRMediaControlChannel(Clock clock)
    : LYRCastChannel(kNamespace),
      clock_(clock ? std::move(clock) : Clock(MonotonicSeconds)),
      load_tracker_(LYRRequestTracker::create(0)),
      pause_tracker_(LYRRequestTracker::create(0)),
      play_tracker_(LYRRequestTracker::create(0)),
      stop_tracker_(LYRRequestTracker::create(0)),
      status_tracker_(LYRRequestTracker::create(0)),
      volume_tracker_(LYRRequestTracker::create(0)),
      mute_tracker_(LYRRequestTracker::create(0)),
      seek_tracker_(LYRRequestTracker::create(0)),
      track_style_tracker_(LYRRequestTracker::create(0)),
      active_tracks_tracker_(LYRRequestTracker::create(0)),
      queue_insert_tracker_(LYRRequestTracker::create(0)),
      queue_update_tracker_(LYRRequestTracker::create(0)),
      queue_remove_tracker_(LYRRequestTracker::create(0)),
      queue_reorder_tracker_(LYRRequestTracker::create(0)),
      queue_jump_tracker_(LYRRequestTracker::create(0)),
      request_trackers_{load_tracker_,         pause_tracker_,        play_tracker_,
                        stop_tracker_,         status_tracker_,       volume_tracker_,
                        mute_tracker_,         seek_tracker_,         track_style_tracker_,
                        active_tracks_tracker_, queue_insert_tracker_, queue_update_tracker_,
                        queue_remove_tracker_, queue_reorder_tracker_, queue_jump_tracker_} {}

// The weak reference given out in create() has expired by now, and shared_from_this() would throw
// here, so this only clears the trackers and makes no report of its own.
LYRMediaControlChannel::~LYRMediaControlChannel() {
  for (const auto& tracker : request_trackers_) tracker->clear();
}

// Doubles as the guard of the session commands: without a status it logs why and returns nullopt,
// and the command then returns the invalid ID without sending.
std::optional<int64_t> LYRMediaControlChannel::mediaSessionID() const {
  if (!media_status_) {
    LYR_LOG(
        "Calling a method that requires a media status with no media status, ignoring; make "
        "sure that media is loaded, the media channel has received a status, and that this "
        "method is not being called while the device manager is attempting to reconnect");
    return std::nullopt;
  }
  return media_status_->mediaSessionID();
}

// The common end of all commands. Returns the new request's ID, or the invalid ID when no ID was
// available, the JSON could not be written or the send failed.
int64_t LYRMediaControlChannel::sendRequest(LYRRequestTracker& tracker, const char* type,
                                            LYRJSONValue fields) {
  // Only LOAD reports a send that failed; QUEUE_LOAD, on the same tracker,
  // just returns 0 like every other command.
  const bool is_load = std::string_view(type) == "LOAD";
  int64_t id = generateRequestID();
  std::optional<std::string> text;
  if (id != kLYRInvalidRequestID) {
    // Fields that are not an object are replaced with an empty one. The ID and type are set last,
    // so they win over fields of the same name.
    LYRJSONValue request = fields.is_object() ? std::move(fields) : LYRJSONValue::object();
    request["requestId"] = id;
    request["type"] = type;
    text = LYRJSONUtils::writeJSON(request);
    if (!text) LYR_LOG("%s request could not be written as JSON; not sending", type);
  }
  // Sent before it is tracked: a request that never went out replaces
  // nothing, so the outstanding one of its kind stays tracked and unreported.
  if (!text || !sendTextMessage(*text)) {
    // The delegate hears of this failure before loadMedia() has returned its invalid ID to the
    // caller.
    if (is_load) reportLoadFailure(kLYRErrorCodeNetworkError);
    return kLYRInvalidRequestID;
  }
  // Tracking can replace an older request of the same kind, which is reported to the delegate, and
  // the delegate may let go of its last reference to the channel.
  auto self = shared_from_this();
  tracker.track(id);
  return id;
}

int64_t LYRMediaControlChannel::loadMedia(const std::optional<LYRMediaInformation>& media,
                                          bool autoplay, double playPosition,
                                          const std::optional<LYRJSONValue>& activeTrackIDs,
                                          const std::optional<LYRJSONValue>& customData) {
  if (!media) return kLYRInvalidRequestID;
  // JSON has no way to write NaN or infinity, so such a position is refused before a request is
  // built.
  if (!std::isfinite(playPosition)) {
    LYR_LOG("Invalid play position %f; not loading", playPosition);
    return kLYRInvalidRequestID;
  }
  LYRJSONValue fields = {{"media", media->JSONObject()},
                         {"autoplay", autoplay},
                         {"currentTime", playPosition}};
  // Without track IDs the key is left out. An array is reduced to its numbers, so [1, "a", 2] goes
  // out as [1, 2].
  if (auto ids = lyr_media_internal::NumberArray(activeTrackIDs ? &*activeTrackIDs : nullptr)) {
    fields["activeTrackIds"] = *ids;
  }
  SetCustomData(fields, customData);
  return sendRequest(*load_tracker_, "LOAD", std::move(fields));
}

int64_t LYRMediaControlChannel::setActiveTrackIDs(
    const std::optional<LYRJSONValue>& activeTrackIDs) {
  auto session = mediaSessionID();
  if (!session) return kLYRInvalidRequestID;
  auto ids = lyr_media_internal::NumberArray(activeTrackIDs ? &*activeTrackIDs : nullptr);
  // Unlike in loadMedia(), absent IDs are sent as an empty array, so the request always states a
  // list.
  LYRJSONValue fields = {{"mediaSessionId", *session},
                         {"activeTrackIds", ids.value_or(LYRJSONValue::array())}};
  return sendRequest(*active_tracks_tracker_, "EDIT_TRACKS_INFO", std::move(fields));
}

int64_t LYRMediaControlChannel::setTextTrackStyle(
    const std::optional<LYRMediaTextTrackStyle>& style) {
  auto session = mediaSessionID();
  if (!session) return kLYRInvalidRequestID;
  LYRJSONValue fields = {{"mediaSessionId", *session}};
  if (style) fields["textTrackStyle"] = style->JSONObject();
  // Has the same message type as setActiveTrackIDs() but its own tracker, so that a style change
  // and a track change can be outstanding together.
  return sendRequest(*track_style_tracker_, "EDIT_TRACKS_INFO", std::move(fields));
}

// Serves the commands that carry nothing but the session and custom data. The caller's tracker and
// type must belong together, since replies are matched through the tracker.
int64_t LYRMediaControlChannel::sendSessionCommand(LYRRequestTracker& tracker, const char* type,
                                                   const std::optional<LYRJSONValue>& customData) {
  auto session = mediaSessionID();
  if (!session) return kLYRInvalidRequestID;
  LYRJSONValue fields = {{"mediaSessionId", *session}};
  SetCustomData(fields, customData);
  return sendRequest(tracker, type, std::move(fields));
}

int64_t LYRMediaControlChannel::pause(const std::optional<LYRJSONValue>& customData) {
  return sendSessionCommand(*pause_tracker_, "PAUSE", customData);
}

int64_t LYRMediaControlChannel::stop(const std::optional<LYRJSONValue>& customData) {
  return sendSessionCommand(*stop_tracker_, "STOP", customData);
}

int64_t LYRMediaControlChannel::play(const std::optional<LYRJSONValue>& customData) {
  return sendSessionCommand(*play_tracker_, "PLAY", customData);
}

int64_t LYRMediaControlChannel::seekToTimeInterval(double position, int64_t resumeState,
                                                   const std::optional<LYRJSONValue>& customData) {
  auto session = mediaSessionID();
  if (!session) return kLYRInvalidRequestID;
  if (!std::isfinite(position)) {
    LYR_LOG("Invalid seek time %f; not seeking", position);
    return kLYRInvalidRequestID;
  }
  LYRJSONValue fields = {{"mediaSessionId", *session}, {"currentTime", position}};
  // 1 and 2 ask for playing or paused after the seek. With 0 the key is left out; any other value
  // is logged and then handled like 0, and the seek is still sent.
  if (resumeState == 1) {
    fields["resumeState"] = "PLAYBACK_START";
  } else if (resumeState == 2) {
    fields["resumeState"] = "PLAYBACK_PAUSE";
  } else if (resumeState != 0) {
    LYR_LOG("Unknown resume state %ld, treating as unchanged.", static_cast<long>(resumeState));
  }
  SetCustomData(fields, customData);
  return sendRequest(*seek_tracker_, "SEEK", std::move(fields));
}

// Needs no session, as it starts one. It shares the load tracker with loadMedia(), so a newer load
// of either kind replaces the pending one, and its reply is reported as a completed load.
int64_t LYRMediaControlChannel::queueLoadItems(const std::vector<LYRMediaQueueItem>& items,
                                               uint64_t startIndex, int64_t repeatMode,
                                               const std::optional<LYRJSONValue>& customData) {
  auto array = ItemsArray(items);
  if (!array) return kLYRInvalidRequestID;
  LYRJSONValue fields = {{"items", *array}, {"startIndex", startIndex}};
  // A mode without a text leaves the key out.
  if (const char* mode = LYRMediaRepeatModeText(repeatMode)) fields["repeatMode"] = mode;
  SetCustomData(fields, customData);
  return sendRequest(*load_tracker_, "QUEUE_LOAD", std::move(fields));
}

int64_t LYRMediaControlChannel::queueInsertItems(const std::vector<LYRMediaQueueItem>& items,
                                                 uint64_t beforeItemID,
                                                 const std::optional<LYRJSONValue>& customData) {
  auto session = mediaSessionID();
  if (!session) return kLYRInvalidRequestID;
  auto array = ItemsArray(items);
  if (!array) return kLYRInvalidRequestID;
  LYRJSONValue fields = {{"mediaSessionId", *session}, {"items", *array}};
  // 0 stands for no item to insert before, and the key is then left out.
  if (beforeItemID != 0) fields["insertBefore"] = beforeItemID;
  SetCustomData(fields, customData);
  return sendRequest(*queue_insert_tracker_, "QUEUE_INSERT", std::move(fields));
}

int64_t LYRMediaControlChannel::queueInsertItem(const LYRMediaQueueItem& item,
                                                uint64_t beforeItemID) {
  return queueInsertItems({item}, beforeItemID);
}

int64_t LYRMediaControlChannel::queueUpdateItems(const std::vector<LYRMediaQueueItem>& items,
                                                 const std::optional<LYRJSONValue>& customData) {
  auto session = mediaSessionID();
  if (!session) return kLYRInvalidRequestID;
  LYRJSONValue fields = {{"mediaSessionId", *session}};
  // Unlike an insert, an update with no items is still sent, just without the "items" key.
  if (auto array = ItemsArray(items)) fields["items"] = *array;
  SetCustomData(fields, customData);
  return sendRequest(*queue_update_tracker_, "QUEUE_UPDATE", std::move(fields));
}

int64_t LYRMediaControlChannel::queueRemoveItemsWithIDs(
    const std::optional<LYRJSONValue>& itemIDs, const std::optional<LYRJSONValue>& customData) {
  auto session = mediaSessionID();
  if (!session) return kLYRInvalidRequestID;
  // Absent IDs stop the command, but an array without any numbers is still sent as an empty list.
  if (!itemIDs) return kLYRInvalidRequestID;
  LYRJSONValue fields = {
      {"mediaSessionId", *session},
      {"itemIds", lyr_media_internal::NumberArray(&*itemIDs).value_or(LYRJSONValue::array())}};
  SetCustomData(fields, customData);
  return sendRequest(*queue_remove_tracker_, "QUEUE_REMOVE", std::move(fields));
}

int64_t LYRMediaControlChannel::queueRemoveItemWithID(uint64_t itemID) {
  // The inner braces make an array of one ID, the form that the general method takes.
  return queueRemoveItemsWithIDs(LYRJSONValue::array({itemID}));
}

int64_t LYRMediaControlChannel::queueReorderItemsWithIDs(
    const std::optional<LYRJSONValue>& itemIDs, uint64_t insertBeforeItemID,
    const std::optional<LYRJSONValue>& customData) {
  auto session = mediaSessionID();
  if (!session) return kLYRInvalidRequestID;
  if (!itemIDs) return kLYRInvalidRequestID;
  LYRJSONValue fields = {
      {"mediaSessionId", *session},
      {"itemIds", lyr_media_internal::NumberArray(&*itemIDs).value_or(LYRJSONValue::array())}};
  if (insertBeforeItemID != 0) fields["insertBefore"] = insertBeforeItemID;
  SetCustomData(fields, customData);
  return sendRequest(*queue_reorder_tracker_, "QUEUE_REORDER", std::move(fields));
}

int64_t LYRMediaControlChannel::queueMoveItemWithID(uint64_t itemID, uint64_t beforeItemID) {
  return queueReorderItemsWithIDs(LYRJSONValue::array({itemID}), beforeItemID);
}

int64_t LYRMediaControlChannel::queueJumpToItemWithID(
    uint64_t itemID, const std::optional<LYRJSONValue>& customData) {
  auto session = mediaSessionID();
  // Item ID 0 names no item here, so it is refused rather than sent.
  if (!session || itemID == 0) return kLYRInvalidRequestID;
  LYRJSONValue fields = {{"mediaSessionId", *session}, {"currentItemId", itemID}};
  SetCustomData(fields, customData);
  return sendRequest(*queue_jump_tracker_, "QUEUE_UPDATE", std::move(fields));
}

int64_t LYRMediaControlChannel::queueJumpBy(int64_t jump) {
  auto session = mediaSessionID();
  if (!session) return kLYRInvalidRequestID;
  // Shares its tracker with queueJumpToItemWithID(), so the later of two pending jumps replaces
  // the earlier, whichever form each had.
  return sendRequest(*queue_jump_tracker_, "QUEUE_UPDATE",
                     {{"mediaSessionId", *session}, {"jump", jump}});
}

int64_t LYRMediaControlChannel::queueSetRepeatMode(int64_t repeatMode) {
  // Tested before the session, so asking for no change returns without the log message about a
  // missing status.
  if (repeatMode == kLYRMediaRepeatModeUnchanged) return kLYRInvalidRequestID;
  auto session = mediaSessionID();
  if (!session) return kLYRInvalidRequestID;
  LYRJSONValue fields = {{"mediaSessionId", *session}};
  if (const char* mode = LYRMediaRepeatModeText(repeatMode)) fields["repeatMode"] = mode;
  return sendRequest(*queue_update_tracker_, "QUEUE_UPDATE", std::move(fields));
}

int64_t LYRMediaControlChannel::setStreamVolume(float volume,
                                                const std::optional<LYRJSONValue>& customData) {
  auto session = mediaSessionID();
  if (!session) return kLYRInvalidRequestID;
  // NaN must be refused first, because clamping would let it through. Infinite volumes are fine:
  // they clamp to 0 or 1.
  if (std::isnan(volume)) {
    LYR_LOG("Invalid stream volume; not sending");
    return kLYRInvalidRequestID;
  }
  float level = std::clamp(volume, 0.0f, 1.0f);
  LYRJSONValue fields = {{"mediaSessionId", *session},
                         {"volume", {{"level", FloatForWire(level)}}}};
  SetCustomData(fields, customData);
  return sendRequest(*volume_tracker_, "SET_VOLUME", std::move(fields));
}

int64_t LYRMediaControlChannel::setStreamMuted(bool muted,
                                               const std::optional<LYRJSONValue>& customData) {
  auto session = mediaSessionID();
  if (!session) return kLYRInvalidRequestID;
  LYRJSONValue fields = {{"mediaSessionId", *session}, {"volume", {{"muted", muted}}}};
  SetCustomData(fields, customData);
  // Sends the same message type as setStreamVolume() with "muted" in place of "level". The
  // separate tracker keeps a mute from replacing a pending volume change.
  return sendRequest(*mute_tracker_, "SET_VOLUME", std::move(fields));
}

int64_t LYRMediaControlChannel::requestStatus() {
  LYRJSONValue fields = LYRJSONValue::object();
  // Looks at the status directly instead of calling mediaSessionID(), because having no status yet
  // is normal here and should not be logged. The request then goes out without a session.
  if (media_status_) fields["mediaSessionId"] = media_status_->mediaSessionID();
  return sendRequest(*status_tracker_, "GET_STATUS", std::move(fields));
}

// Extends the last reported position by the playback rate times the seconds since it was taken.
// With position 10, rate 2 and 3 seconds passed the result is 16, or 15 if the stream lasts 15. An
// update time of 0 means that no position has been timed, and gives 0.
double LYRMediaControlChannel::approximateStreamPosition() const {
  if (!media_status_ || !media_status_->mediaInformation() || stream_position_updated_time_ == 0) {
    return 0;
  }
  float rate = media_status_->playbackRate();
  double position = media_status_->streamPosition();
  if (rate == 0 || media_status_->playerState() != kLYRMediaPlayerStatePlaying) return position;
  // A clock that steps back counts as no time passed.
  double elapsed = std::max(0.0, clock_() - stream_position_updated_time_);
  if (elapsed == 0) return position;
  double approximate = position + rate * elapsed;
  double duration = media_status_->mediaInformation()->streamDuration();
  // A duration of 0 or less sets no upper limit. The lower limit matters for rewinding: position 4
  // at rate -2 for 3 seconds would give -2, and 0 is returned.
  if (duration > 0 && approximate > duration) return duration;
  return approximate < 0 ? 0 : approximate;
}

// Asks each tracker in turn and stops at the first that holds the ID. False means that no tracker
// held it, for instance because the reply came first.
bool LYRMediaControlChannel::cancelRequestWithID(int64_t requestID) {
  auto self = shared_from_this();
  for (const auto& tracker : trackers()) {
    if (tracker->cancelIfTracking(requestID)) return true;
  }
  return false;
}

// Copies the receiver's "customData" into the error when the message has it, whatever its JSON
// kind; otherwise the error carries the code alone.
std::shared_ptr<LYRError> LYRMediaControlChannel::createErrorWithCode(int64_t code,
                                                                      const LYRJSONValue& json) {
  if (json.is_object()) {
    auto it = json.find("customData");
    if (it != json.end()) return LYRError::createWithCustomData(code, LYRJSONValue(*it));
  }
  return LYRError::create(code);
}

void LYRMediaControlChannel::requestTrackerDidTimeOut(LYRRequestTracker& tracker,
                                                      int64_t requestID) {
  auto self = shared_from_this();
  // A load that times out is reported through the load failure call, which carries no request ID;
  // other requests are reported by their ID.
  if (&tracker == load_tracker_.get()) {
    reportLoadFailure(kLYRErrorCodeTimeout);
  } else if (auto d = delegate()) {
    d->mediaControlChannelRequestDidFailWithID(*this, requestID,
                                               LYRError::create(kLYRErrorCodeTimeout));
  }
}

// Loads get no special case here or in cancelling: a replaced load is reported by its ID and not
// as a failed load.
void LYRMediaControlChannel::requestTrackerDidReplace(LYRRequestTracker&, int64_t requestID) {
  auto self = shared_from_this();
  if (auto d = delegate()) d->mediaControlChannelDidReplaceRequestWithID(*this, requestID);
}

void LYRMediaControlChannel::requestTrackerDidCancel(LYRRequestTracker&, int64_t requestID) {
  auto self = shared_from_this();
  if (auto d = delegate()) d->mediaControlChannelDidCancelRequestWithID(*this, requestID);
}

// The message is passed when the receiver itself refused the load, so that its custom data reaches
// the delegate. Timeouts, failed sends and disconnection have no message and pass null.
void LYRMediaControlChannel::reportLoadFailure(int64_t code, const LYRJSONValue* message) {
  auto self = shared_from_this();
  auto error = message ? createErrorWithCode(code, *message) : LYRError::create(code);
  if (auto d = delegate()) d->mediaControlChannelDidFailToLoadMediaWithError(*this, error);
}

void LYRMediaControlChannel::failRequests(const LYRJSONValue& message, int64_t requestID,
                                          int64_t code) {
  for (const auto& tracker : trackers()) {
    // An ID that no tracker holds, such as that of a request already replaced, passes through the
    // loop without a report.
    if (!tracker->clearIfTracking(requestID)) continue;
    if (tracker == load_tracker_) {
      reportLoadFailure(code, &message);
    } else if (auto d = delegate()) {
      d->mediaControlChannelRequestDidFailWithID(*this, requestID,
                                                 createErrorWithCode(code, message));
    }
  }
}

void LYRMediaControlChannel::didReceiveTextMessage(const std::string& message) {
  LYR_LOG("message received: %s", message.c_str());
  auto json = LYRJSONUtils::parseJSON(message);
  if (!json || !json->is_object()) {
    LYR_LOG("Malformed message received; ignoring: %s", message.c_str());
    return;
  }
  // Held until the message is dealt with, since any of the reports below may make the delegate
  // drop the channel.
  auto self = shared_from_this();
  auto type = lyr_stringForKey(*json, "type");
  int64_t request_id = lyr_integerForKey(*json, "requestId");
  if (type == "MEDIA_STATUS") {
    const LYRJSONValue* statuses = lyr_arrayForKey(*json, "status");
    // The first element alone is read. A missing or empty array gives null, which
    // processMediaStatus() takes to mean that there is no media status now.
    const LYRJSONValue* element = statuses && !statuses->empty() ? &(*statuses)[0] : nullptr;
    // A status element that is not an object is no status at all.
    if (element && !element->is_object()) {
      LYR_LOG("Media status element is not a JSON object; taken as none");
      element = nullptr;
    }
    processMediaStatus(element, request_id);
  } else if (type == "INVALID_PLAYER_STATE") {
    LYR_LOG("Received unexpected error: Invalid Player State.");
    failRequests(*json, request_id, kLYRErrorCodeInvalidMediaPlayerState);
  } else if (type == "INVALID_REQUEST") {
    LYR_LOG("Received unexpected error: Invalid Request.");
    failRequests(*json, request_id, kLYRErrorCodeInvalidRequest);
  } else if (type == "LOAD_FAILED") {
    // A failure for a load that is no longer tracked is dropped, so a late answer to a replaced
    // load cannot be taken for the current one's.
    if (load_tracker_->clearIfTracking(request_id)) {
      reportLoadFailure(kLYRErrorCodeMediaLoadFailed, &*json);
    }
  } else if (type == "LOAD_CANCELLED") {
    if (load_tracker_->clearIfTracking(request_id)) {
      reportLoadFailure(kLYRErrorCodeCancelled, &*json);
    }
  }
}

// Applies a status message, whether it answers a request or came unasked. It first finds the
// request answered, then updates the held status, then reports: completion of the request comes
// before the status, metadata, queue and preload updates. The element is null when the message
// carried no usable status.
void LYRMediaControlChannel::processMediaStatus(const LYRJSONValue* element, int64_t requestID) {
  // Taken before any call out: a delegate that disconnects (and so resets
  // it) inside a report must not turn this reply into a first status.
  const bool all = !received_first_status_update_;
  // Compared later to notice a disconnect or reconnect made by the delegate during a report.
  const uint64_t generation = connection_generation_;
  std::shared_ptr<LYRRequestTracker> answered;
  for (const auto& tracker : trackers()) {
    if (tracker->clearIfTracking(requestID)) {
      answered = tracker;
      break;
    }
  }
  // The answer to a load replaces the held status instead of merging into it, and all four updates
  // are reported without comparing. The early return means that a load ends in its own completion
  // call and not in the general one. The session is reported as 0 when no status came.
  if (answered == load_tracker_) {
    if (element) {
      media_status_ = LYRMediaStatus::createWithJSONObject(*element);
    } else {
      media_status_.reset();
    }
    int64_t session = media_status_ ? media_status_->mediaSessionID() : 0;
    if (generation == connection_generation_) received_first_status_update_ = true;
    if (auto d = delegate()) {
      d->mediaControlChannelDidCompleteLoadWithSessionID(*this, session);
      d->mediaControlChannelDidUpdateStatus(*this);
      d->mediaControlChannelDidUpdateMetadata(*this);
      d->mediaControlChannelDidUpdateQueue(*this);
      d->mediaControlChannelDidUpdatePreloadStatus(*this);
    }
    return;
  }
  bool status_changed = false, metadata_changed = false, queue_changed = false,
       preload_changed = false;
  if (media_status_) {
    int64_t mask;
    if (element) {
      int64_t ignore = 0;
      // While a volume or mute change is pending, the reported volume may predate it and is
      // ignored. The answered tracker was cleared above, so a reply to a volume request is taken
      // in full, unless a mute request is still waiting. Seeking guards the stream position in the
      // same way.
      if (volume_tracker_->isTracking() || mute_tracker_->isTracking()) {
        ignore |= kLYRMediaStatusIgnoreMaskVolume;
      }
      if (seek_tracker_->isTracking()) ignore |= kLYRMediaStatusIgnoreMaskStreamPosition;
      mask = media_status_->updateFromJSONObject(*element, ignore);
    } else {
      media_status_.reset();
      mask = kLYRMediaStatusMaskMediaSessionChanged | kLYRMediaStatusMaskStreamStatusChanged |
             kLYRMediaStatusMaskMetadataChanged | kLYRMediaStatusMaskPreloadStatusChanged;
    }
    // The position's time base moves together with the stream status. A message that changes just
    // the metadata leaves it alone, and the estimate runs on from the earlier base.
    if (mask & (kLYRMediaStatusMaskMediaSessionChanged | kLYRMediaStatusMaskStreamStatusChanged)) {
      stream_position_updated_time_ = clock_();
      status_changed = true;
    }
    metadata_changed = mask & kLYRMediaStatusMaskMetadataChanged;
    queue_changed = mask & kLYRMediaStatusMaskQueueStatusChanged;
    preload_changed = mask & kLYRMediaStatusMaskPreloadStatusChanged;
  } else if (element) {
    media_status_ = LYRMediaStatus::createWithJSONObject(*element);
    stream_position_updated_time_ = clock_();
    // There is no earlier status to compare with, so these count as changed; metadata counts when
    // the media has some.
    status_changed = queue_changed = preload_changed = true;
    const auto& media = media_status_->mediaInformation();
    metadata_changed = media && media->metadata();
  }
  auto d = delegate();
  if (answered) {
    // The status request made by didConnect() is the channel's own. Its ID was not handed to a
    // caller, so its completion is not reported.
    if (requestID == internal_status_request_id_) {
      internal_status_request_id_ = kLYRInvalidRequestID;
    } else if (d) {
      d->mediaControlChannelRequestDidCompleteWithID(*this, requestID);
    }
  }
  // If the delegate disconnected during the completion report, the generation has moved on, say
  // from 3 to 4. Setting the flag then would rob the next connection of its full first report.
  if (generation == connection_generation_) received_first_status_update_ = true;
  // Fetched again because the completion report may have changed or removed the delegate.
  d = delegate();
  if (!d) return;
  if (status_changed || all) d->mediaControlChannelDidUpdateStatus(*this);
  if (metadata_changed || all) d->mediaControlChannelDidUpdateMetadata(*this);
  if (queue_changed || all) d->mediaControlChannelDidUpdateQueue(*this);
  if (preload_changed || all) d->mediaControlChannelDidUpdatePreloadStatus(*this);
}

// Clearing the flag makes the first status of this connection report all four updates, changed or
// not. The status request's ID is kept so that its reply can be recognised; if the send failed,
// the invalid ID is stored.
void LYRMediaControlChannel::didConnect() {
  ++connection_generation_;
  received_first_status_update_ = false;
  internal_status_request_id_ = requestStatus();
}

void LYRMediaControlChannel::didDisconnect() {
  auto self = shared_from_this();
  ++connection_generation_;
  received_first_status_update_ = false;
  stream_position_updated_time_ = 0;
  // The state is reset before the trackers are cleared, so a delegate called from the loop below
  // already sees a channel without media.
  media_status_.reset();
  for (const auto& tracker : trackers()) {
    // Read before clear(), after which the tracker could no longer tell. A pending load is
    // reported as failed by disconnection; for the other requests this loop makes no report
    // itself.
    bool was_loading = tracker == load_tracker_ && tracker->isTracking();
    tracker->clear();
    if (was_loading) reportLoadFailure(kLYRErrorCodeDisconnected);
  }
}
