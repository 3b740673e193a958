#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/channel/cast_channel.h"
#include "kit/base/error.h"
#include "kit/channel/json_utils.h"
#include "kit/remote_display/remote_display_session.h"
#include "platform/runloop/timer.h"

class LYRDevice;
class LYRRemoteDisplayChannel;
class LYRRemoteDisplayConfiguration;
class LYRRemoteDisplaySession;

// The outcome of an offer. Main thread. The channel calls every method; a
// delegate may drop the channel or begin again from inside any of them.
class LYRRemoteDisplayChannelDelegate {
 public:
  virtual ~LYRRemoteDisplayChannelDelegate() = default;
  virtual void remoteDisplayChannelDidConnect(const std::shared_ptr<LYRRemoteDisplayChannel>& channel) = 0;
  virtual void remoteDisplayChannelDidBeginSession(
      const std::shared_ptr<LYRRemoteDisplayChannel>& channel,
      const std::shared_ptr<LYRRemoteDisplaySession>& session) = 0;
  // `configuration` is nullptr when no offer was pending.
  virtual void remoteDisplayChannelDeviceRejectedConfiguration(
      const std::shared_ptr<LYRRemoteDisplayChannel>& channel,
      const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration,
      const std::shared_ptr<LYRError>& error) = 0;
};

// Makes the session for a configuration completed from the receiver's
// ANSWER; blocks until the session has started or failed (nullptr).
using LYRRemoteDisplaySessionFactory = std::function<std::shared_ptr<LYRRemoteDisplaySession>(
    const std::shared_ptr<LYRRemoteDisplayConfiguration>&)>;
// Begins the session for the configuration of an OFFER as it goes out
// (nullptr: none can be made); the ANSWER then starts it, and it completes
// in a posted call (LYRRemoteDisplayPendingSession).
using LYRRemoteDisplaySessionPreparer = std::function<std::unique_ptr<LYRRemoteDisplayPendingSession>(
    const std::shared_ptr<LYRRemoteDisplayConfiguration>&)>;

// The channel on "urn:x-cast:com.skylet.cast.webrtc" that offers the
// receiver one audio and one video stream and reads its ANSWER: it completes
// the configuration (address, UDP port, receiver SSRCs, accepted streams,
// adaptive playout delay), starts the session and hands it to the delegate.
//
// Main thread; owned by the broadcast handler and registered with its device
// manager. At most one offer is pending; it ends with the next ANSWER
// (whatever its seqNum), with a disconnect, or with a timeout, which is
// reported as a rejection so that a silent receiver cannot leave the handler
// waiting for ever. ANSWERs while no offer is pending (late, repeated,
// forged) are logged and ignored, so they cannot end a running session.
//
// The streaming sender's sessions are begun as the OFFER goes out (their
// threads and the work that does not depend on the answer start then) and
// are handed to the delegate from a posted completion once their stack
// runs, so the main thread never waits for it; until then no new offer is
// made, and a disconnect or the channel's end stops the session's start.
// A session factory given instead (tests) is called when the ANSWER comes,
// and blocks.
class LYRRemoteDisplayChannel : public LYRCastChannel {
 public:
  static constexpr const char* kNamespace = "urn:x-cast:com.skylet.cast.webrtc";
  // How long an OFFER waits for its ANSWER.
  static constexpr std::chrono::seconds kAnswerTimeout{10};

  // Whether mirroring can run here (the session's encoder is available);
  // worked out once per process.
  static bool isRemoteDisplaySupported();
  // nullptr when remote display is not supported. Sessions come from the
  // streaming sender.
  static std::shared_ptr<LYRRemoteDisplayChannel> create();
  // The same with another session maker (tests).
  static std::shared_ptr<LYRRemoteDisplayChannel> createWithSessionFactory(
      LYRRemoteDisplaySessionFactory factory);
  static std::shared_ptr<LYRRemoteDisplayChannel> createWithSessionPreparer(
      LYRRemoteDisplaySessionPreparer preparer);
  // The process's default session maker, installed by the session layer.
  static void setDefaultSessionFactory(LYRRemoteDisplaySessionFactory factory);

  ~LYRRemoteDisplayChannel() override;

  std::shared_ptr<LYRRemoteDisplayChannelDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LYRRemoteDisplayChannelDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // Sends the OFFER for `configuration` (kept, not copied). false with
  // `error` set (when given): code 8 while an offer is pending, 92 when not
  // connected, 1 when the send failed, 99 when the configuration's keys are
  // not random.
  bool beginSessionWithConfiguration(const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration,
                                     std::shared_ptr<LYRError>* error = nullptr);

  bool isOfferPending() const { return offer_request_id_ != kLYRInvalidRequestID; }
  // An accepted offer's session is being started.
  bool isSessionStarting() const { return session_starting_; }

  // The OFFER's "offer" member for a configuration, as sent.
  static LYRJSONValue offerForConfiguration(const LYRRemoteDisplayConfiguration& configuration);

  // Checks a parsed ANSWER and starts the session (public for the fuzzer).
  void handleOfferAnswer(const LYRJSONValue& answer);

 protected:
  explicit LYRRemoteDisplayChannel(LYRRemoteDisplaySessionFactory factory);
  explicit LYRRemoteDisplayChannel(LYRRemoteDisplaySessionPreparer preparer);

  void didConnect() override;
  void didDisconnect() override;
  void didReceiveTextMessage(const std::string& message) override;

  // The receiver this channel's device manager is connected to.
  virtual std::shared_ptr<LYRDevice> associatedDevice() const;

 private:
  std::shared_ptr<LYRRemoteDisplayChannel> self() {
    return std::static_pointer_cast<LYRRemoteDisplayChannel>(shared_from_this());
  }
  void clearPendingOffer();
  void offerTimedOut();
  void reject(const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration,
              const std::shared_ptr<LYRError>& error);
  // The session made for an accepted offer (nullptr: it did not start),
  // handed on.
  void beginSession(const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration,
                    const std::shared_ptr<LYRRemoteDisplaySession>& session);

  LYRRemoteDisplaySessionFactory session_factory_;
  LYRRemoteDisplaySessionPreparer session_preparer_;
  // Begun with the pending offer; moved to starting_session_ by its ANSWER.
  std::unique_ptr<LYRRemoteDisplayPendingSession> prepared_session_;
  // Kept (inert once complete) until the next offer, a disconnect or the
  // channel's end: dropping it while it starts stops the start.
  std::unique_ptr<LYRRemoteDisplayPendingSession> starting_session_;
  bool session_starting_ = false;
  // Tells a completion from an earlier start apart from the current one.
  uint64_t start_generation_ = 0;
  std::weak_ptr<LYRRemoteDisplayChannelDelegate> delegate_;
  std::shared_ptr<LYRRemoteDisplayConfiguration> offer_configuration_;
  std::optional<LYRJSONValue> offer_;
  int64_t offer_request_id_ = kLYRInvalidRequestID;
  // Cancels itself when dropped; replaced by each offer.
  std::shared_ptr<platform::Timer> answer_timer_;
};
