#pragma once

#include <memory>

#include "kit/channel/cast_channel.h"
#include "platform/runloop/timer.h"

class LYRHeartbeatChannel;

class LYRHeartbeatChannelDelegate {
 public:
  virtual ~LYRHeartbeatChannelDelegate() = default;
  // Nothing arrived for a whole inactivity timeout.
  virtual void heartbeatChannelDidTimeout(LYRHeartbeatChannel& channel) = 0;
};

// Keeps the connection alive and notices a dead receiver: answers PING with
// PONG, sends its own PING after half the inactivity timeout of silence, and
// reports a timeout after a whole one. An internal channel of the device
// manager; main thread, timers on the main run loop.
//
// The channel owns its two timers, so destroying it cancels them. The
// timers run only between start and stop (or the timeout, or a disconnect):
// traffic that arrives outside that span reschedules nothing.
class LYRHeartbeatChannel : public LYRCastChannel {
 public:
  static constexpr const char* kNamespace = "urn:x-cast:com.skylet.cast.tp.heartbeat";
  static constexpr const char* kDestination = "transport-0";

  static std::shared_ptr<LYRHeartbeatChannel> create();

  std::shared_ptr<LYRHeartbeatChannelDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LYRHeartbeatChannelDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // PING every timeout/2 of silence, the timeout report after `seconds` of
  // it. A timeout of zero or less (or not a number) is an LYRAssertionError
  // "maxInactivityInterval must be greater than _heartbeatInterval".
  void startHeartbeatWithInactivityTimeout(double seconds);
  // Reschedules both timers from now, while the heartbeat runs.
  void resetHeartbeat();
  void stopHeartbeat();
  bool isRunning() const { return ping_timer_ != nullptr; }

  bool sendPing();
  bool sendPong();

 protected:
  void didReceiveTextMessage(const std::string& message) override;
  void didDisconnect() override;

 private:
  LYRHeartbeatChannel() : LYRCastChannel(kNamespace) {}

  void scheduleTimers();
  void pingTimerFired(platform::Timer& timer);
  void inactivityTimerFired(platform::Timer& timer);

  double inactivity_timeout_ = 0;
  double heartbeat_interval_ = 0;
  std::shared_ptr<platform::Timer> ping_timer_;
  std::shared_ptr<platform::Timer> inactivity_timer_;
  std::weak_ptr<LYRHeartbeatChannelDelegate> delegate_;
};
