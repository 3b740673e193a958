#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/cast_channel.h"
#include "kit/base/error.h"
#include "kit/channel/json_utils.h"
#include "kit/channel/request_tracker.h"
#include "kit/media/media_information.h"
#include "kit/media/media_queue_item.h"
#include "kit/media/media_status.h"
#include "kit/media/media_text_track_style.h"

class LYRMediaControlChannel;

// Every method is optional.
class LYRMediaControlChannelDelegate {
 public:
  virtual ~LYRMediaControlChannelDelegate() = default;
  virtual void mediaControlChannelDidCompleteLoadWithSessionID(LYRMediaControlChannel&,
                                                               int64_t /*sessionID*/) {}
  virtual void mediaControlChannelDidFailToLoadMediaWithError(
      LYRMediaControlChannel&, const std::shared_ptr<LYRError>& /*error*/) {}
  virtual void mediaControlChannelDidUpdateStatus(LYRMediaControlChannel&) {}
  virtual void mediaControlChannelDidUpdateMetadata(LYRMediaControlChannel&) {}
  virtual void mediaControlChannelDidUpdateQueue(LYRMediaControlChannel&) {}
  virtual void mediaControlChannelDidUpdatePreloadStatus(LYRMediaControlChannel&) {}
  virtual void mediaControlChannelRequestDidCompleteWithID(LYRMediaControlChannel&,
                                                           int64_t /*requestID*/) {}
  virtual void mediaControlChannelRequestDidFailWithID(
      LYRMediaControlChannel&, int64_t /*requestID*/, const std::shared_ptr<LYRError>& /*error*/) {}
  virtual void mediaControlChannelDidReplaceRequestWithID(LYRMediaControlChannel&,
                                                          int64_t /*requestID*/) {}
  virtual void mediaControlChannelDidCancelRequestWithID(LYRMediaControlChannel&,
                                                         int64_t /*requestID*/) {}
};

// Drives the media player of a receiver application on the media namespace:
// loads media and queues, sends playback, volume, track and queue commands,
// keeps the receiver's last media status and extrapolates the position.
// Each command returns the id it went out under (kLYRInvalidRequestID when
// nothing was sent); its outcome reaches the delegate. One tracker per kind
// of command holds its one outstanding id; trackers never time out.
//
// Lives on the main thread; owned by whoever made it and added to a device
// manager, which connects and disconnects it. Holds itself alive across
// every delegate call, so a delegate may drop its last reference there.
class LYRMediaControlChannel : public LYRCastChannel, public LYRRequestTrackerDelegate {
 public:
  static constexpr const char* kNamespace = "urn:x-cast:com.skylet.cast.media";
  // Seconds on a clock that never goes back.
  using Clock = std::function<double()>;

  // `clock` times the position extrapolation; empty: the monotonic clock.
  static std::shared_ptr<LYRMediaControlChannel> create(Clock clock = {});
  ~LYRMediaControlChannel() override;

  std::shared_ptr<LYRMediaControlChannelDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LYRMediaControlChannelDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::optional<LYRMediaStatus>& mediaStatus() const { return media_status_; }
  void setMediaStatus(std::optional<LYRMediaStatus> status) { media_status_ = std::move(status); }

  // --- commands. Ids arrays are JSON arrays: only their numbers are sent.
  // A non-finite position or time is refused like a missing argument.
  int64_t loadMedia(const std::optional<LYRMediaInformation>& media, bool autoplay = true,
                    double playPosition = 0,
                    const std::optional<LYRJSONValue>& activeTrackIDs = std::nullopt,
                    const std::optional<LYRJSONValue>& customData = std::nullopt);
  int64_t setActiveTrackIDs(const std::optional<LYRJSONValue>& activeTrackIDs);
  int64_t setTextTrackStyle(const std::optional<LYRMediaTextTrackStyle>& style);
  int64_t pause(const std::optional<LYRJSONValue>& customData = std::nullopt);
  int64_t stop(const std::optional<LYRJSONValue>& customData = std::nullopt);
  int64_t play(const std::optional<LYRJSONValue>& customData = std::nullopt);
  // Resume state 1 "PLAYBACK_START", 2 "PLAYBACK_PAUSE", 0 unchanged.
  int64_t seekToTimeInterval(double position, int64_t resumeState = 0,
                             const std::optional<LYRJSONValue>& customData = std::nullopt);
  int64_t queueLoadItems(const std::vector<LYRMediaQueueItem>& items, uint64_t startIndex,
                         int64_t repeatMode,
                         const std::optional<LYRJSONValue>& customData = std::nullopt);
  int64_t queueInsertItems(const std::vector<LYRMediaQueueItem>& items, uint64_t beforeItemID,
                           const std::optional<LYRJSONValue>& customData = std::nullopt);
  int64_t queueInsertItem(const LYRMediaQueueItem& item, uint64_t beforeItemID);
  int64_t queueUpdateItems(const std::vector<LYRMediaQueueItem>& items,
                           const std::optional<LYRJSONValue>& customData = std::nullopt);
  int64_t queueRemoveItemsWithIDs(const std::optional<LYRJSONValue>& itemIDs,
                                  const std::optional<LYRJSONValue>& customData = std::nullopt);
  int64_t queueRemoveItemWithID(uint64_t itemID);
  int64_t queueReorderItemsWithIDs(const std::optional<LYRJSONValue>& itemIDs,
                                   uint64_t insertBeforeItemID,
                                   const std::optional<LYRJSONValue>& customData = std::nullopt);
  int64_t queueMoveItemWithID(uint64_t itemID, uint64_t beforeItemID);
  int64_t queueJumpToItemWithID(uint64_t itemID,
                                const std::optional<LYRJSONValue>& customData = std::nullopt);
  int64_t queueJumpBy(int64_t jump);
  int64_t queueNextItem() { return queueJumpBy(1); }
  int64_t queuePreviousItem() { return queueJumpBy(-1); }
  int64_t queueSetRepeatMode(int64_t repeatMode);
  // Clamped to 0...1; NaN is refused.
  int64_t setStreamVolume(float volume,
                          const std::optional<LYRJSONValue>& customData = std::nullopt);
  int64_t setStreamMuted(bool muted, const std::optional<LYRJSONValue>& customData = std::nullopt);
  int64_t requestStatus();

  // The position now, extrapolated from the last status while playing.
  double approximateStreamPosition() const;
  // Whether a tracker held the id; the cancellation reaches the delegate.
  bool cancelRequestWithID(int64_t requestID);

  // An error with `code`, carrying the message's "customData" when it has
  // one.
  static std::shared_ptr<LYRError> createErrorWithCode(int64_t code, const LYRJSONValue& json);

  // Tracker reports.
  void requestTrackerDidTimeOut(LYRRequestTracker& tracker, int64_t requestID) override;
  void requestTrackerDidReplace(LYRRequestTracker& tracker, int64_t requestID) override;
  void requestTrackerDidCancel(LYRRequestTracker& tracker, int64_t requestID) override;

 protected:
  void didReceiveTextMessage(const std::string& message) override;
  void didConnect() override;
  void didDisconnect() override;

 private:
  explicit LYRMediaControlChannel(Clock clock);

  // The status's media session id, or nullopt after the log line that a
  // status is needed.
  std::optional<int64_t> mediaSessionID() const;
  // Draws an id, writes {requestId, type, ...fields}, sends it, and only
  // then tracks it; 0 when any step fails (a LOAD reports code 1).
  int64_t sendRequest(LYRRequestTracker& tracker, const char* type, LYRJSONValue fields);
  // A command with only the media session id (and custom data).
  int64_t sendSessionCommand(LYRRequestTracker& tracker, const char* type,
                             const std::optional<LYRJSONValue>& customData);
  void processMediaStatus(const LYRJSONValue* element, int64_t requestID);
  void failRequests(const LYRJSONValue& message, int64_t requestID, int64_t code);
  void reportLoadFailure(int64_t code, const LYRJSONValue* message = nullptr);
  std::vector<std::shared_ptr<LYRRequestTracker>> trackers() const { return request_trackers_; }

  const Clock clock_;
  // When the status's stream position was last taken as fresh, on clock_;
  // 0: never since the last connect.
  double stream_position_updated_time_ = 0;
  // The status request the channel sends by itself on connect; its answer
  // is not reported as a completed request.
  int64_t internal_status_request_id_ = kLYRInvalidRequestID;
  std::shared_ptr<LYRRequestTracker> load_tracker_;
  std::shared_ptr<LYRRequestTracker> pause_tracker_;
  std::shared_ptr<LYRRequestTracker> play_tracker_;
  std::shared_ptr<LYRRequestTracker> stop_tracker_;
  std::shared_ptr<LYRRequestTracker> status_tracker_;
  std::shared_ptr<LYRRequestTracker> volume_tracker_;
  std::shared_ptr<LYRRequestTracker> mute_tracker_;
  std::shared_ptr<LYRRequestTracker> seek_tracker_;
  std::shared_ptr<LYRRequestTracker> track_style_tracker_;
  std::shared_ptr<LYRRequestTracker> active_tracks_tracker_;
  std::shared_ptr<LYRRequestTracker> queue_insert_tracker_;
  std::shared_ptr<LYRRequestTracker> queue_update_tracker_;
  std::shared_ptr<LYRRequestTracker> queue_remove_tracker_;
  std::shared_ptr<LYRRequestTracker> queue_reorder_tracker_;
  std::shared_ptr<LYRRequestTracker> queue_jump_tracker_;
  // The 15 trackers in the order every walk over them follows.
  std::vector<std::shared_ptr<LYRRequestTracker>> request_trackers_;
  bool received_first_status_update_ = false;
  // Counts connects and disconnects, so that a reply whose dispatch saw the
  // channel disconnected (or reconnected) leaves the new connection's
  // first-status state alone.
  uint64_t connection_generation_ = 0;
  std::optional<LYRMediaStatus> media_status_;
  std::weak_ptr<LYRMediaControlChannelDelegate> delegate_;
};
