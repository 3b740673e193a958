#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/application_status.h"
#include "kit/channel/cast_channel.h"
#include "kit/base/error.h"
#include "kit/channel/receiver_status.h"
#include "kit/channel/request_tracker.h"

class LYRReceiverControlChannel;

class LYRReceiverControlChannelDelegate {
 public:
  virtual ~LYRReceiverControlChannelDelegate() = default;
  // A LAUNCH ended with the application running and its namespaces known.
  virtual void receiverControlChannelDidLaunchCastApplication(
      LYRReceiverControlChannel& channel, const LYRApplicationStatus& applicationStatus) = 0;
  virtual void receiverControlChannelDidFailToLaunchCastApplicationWithError(
      LYRReceiverControlChannel& channel, const std::shared_ptr<LYRError>& error) = 0;
  virtual void receiverControlChannelRequestDidFailWithID(
      LYRReceiverControlChannel& channel, int64_t requestID,
      const std::shared_ptr<LYRError>& error) = 0;
  virtual void receiverControlChannelDidReplaceRequestWithID(LYRReceiverControlChannel& channel,
                                                             int64_t requestID) = 0;
  // A status whose volume must be ignored has hasVolume() false.
  virtual void receiverControlChannelDidReceiveReceiverStatus(
      LYRReceiverControlChannel& channel, const LYRReceiverStatus& receiverStatus,
      const LYRApplicationStatus& applicationStatus, int64_t requestID) = 0;
  // Application id to 1 (available) or 0.
  virtual void receiverControlChannelDidReceiveAppAvailability(
      LYRReceiverControlChannel& channel, const std::map<std::string, int>& availability) = 0;
};

// The receiver platform's own protocol: launch and stop applications, ask
// for status and application availability, set volume and mute. Each kind
// of request has a tracker holding its one outstanding id. An internal
// channel of the device manager; main thread. Every request returns its id,
// or kLYRInvalidRequestID when nothing was sent.
class LYRReceiverControlChannel : public LYRCastChannel, public LYRRequestTrackerDelegate {
 public:
  static constexpr const char* kNamespace = "urn:x-cast:com.skylet.cast.receiver";
  static constexpr double kLaunchTimeout = 20;
  static constexpr double kRequestTimeout = 3;

  static std::shared_ptr<LYRReceiverControlChannel> create(std::string receiverDestinationID);

  std::shared_ptr<LYRReceiverControlChannelDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LYRReceiverControlChannelDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // LYRAssertionError "applicationID must be non-nil" for a nil id. A launch
  // while one is outstanding fails with code 8; a launch that cannot be sent
  // fails with code 1 (both reported and answered with 0).
  int64_t launchApplication(const std::optional<std::string>& applicationID,
                            const std::optional<std::string>& senderLanguageCode);
  int64_t stopApplication();
  // LYRAssertionError "session ID must not be nil" for a nil id.
  int64_t stopApplicationWithSessionID(const std::optional<std::string>& sessionID);
  int64_t requestDeviceStatus();
  int64_t requestAvailabilityForAppIDs(const std::vector<std::string>& applicationIDs);
  // Clamped to 0..1; a non-finite level is refused (nothing sent, 0).
  int64_t setVolume(float level);
  int64_t setMuted(bool muted);
  void cancelRequest(int64_t requestID);
  bool isLaunchingApplication() const { return launch_tracker_->isTracking(); }
  // The GET_STATUS waiting for its reply; 0 when none. Already the new one
  // while the replacement of the previous one is reported.
  int64_t pendingStatusRequestID() const { return status_tracker_->requestID(); }

  // The receiver's last accepted volume and mute.
  float lastKnownVolume() const { return last_volume_; }
  bool lastKnownMuted() const { return last_muted_; }

  // Tracker reports.
  void requestTrackerDidTimeOut(LYRRequestTracker& tracker, int64_t requestID) override;
  void requestTrackerDidReplace(LYRRequestTracker& tracker, int64_t requestID) override;
  void requestTrackerDidCancel(LYRRequestTracker& tracker, int64_t requestID) override;

  // The LAUNCH_ERROR and INVALID_REQUEST reason texts as error codes.
  static int64_t launchErrorCodeForReason(const std::optional<std::string>& reason);
  static int64_t invalidRequestCodeForReason(const std::optional<std::string>& reason);

 protected:
  void didReceiveTextMessage(const std::string& message) override;
  void didDisconnect() override;

 private:
  explicit LYRReceiverControlChannel(std::string receiverDestinationID);

  // Draws an id, sends, then tracks it (replacing the kind's outstanding
  // request); 0, with the tracker untouched, when no id can be drawn or the
  // send fails.
  int64_t sendRequest(LYRRequestTracker& tracker, LYRJSONValue request);
  void handleReceiverStatus(const LYRJSONValue& reply, int64_t requestID);
  void handleAvailability(const LYRJSONValue& reply, int64_t requestID);
  void reportLaunchFailure(int64_t code);
  void reportRequestFailure(int64_t requestID, int64_t code);
  std::vector<std::shared_ptr<LYRRequestTracker>> trackers() const;

  const std::string receiver_destination_id_;
  std::shared_ptr<LYRRequestTracker> launch_tracker_;
  std::shared_ptr<LYRRequestTracker> stop_tracker_;
  std::shared_ptr<LYRRequestTracker> status_tracker_;
  std::shared_ptr<LYRRequestTracker> volume_tracker_;
  std::shared_ptr<LYRRequestTracker> mute_tracker_;
  std::shared_ptr<LYRRequestTracker> availability_tracker_;
  // No receiver status has arrived yet on this manager. Survives reconnects.
  bool awaiting_first_status_ = true;
  float last_volume_ = 0;
  bool last_muted_ = false;
  float pending_volume_ = 0;
  bool pending_muted_ = false;
  std::weak_ptr<LYRReceiverControlChannelDelegate> delegate_;
};
