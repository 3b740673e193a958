#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "base/values.h"
#include "kit/remote_display/remote_display_session_ferrite_event_delegate.h"
#include "media/cast/logging/raw_event_subscriber.h"

class MediaTimeline;

// Forwards a session's cast events to its event delegate and hands out its
// statistics reports. Registered with the environment's logger only while a
// delegate is set; its events run on the session's IO thread and every
// delegate call is queued to the main queue holding the session and the
// delegate strongly, so calls already queued arrive even after either is
// released. Owned by the session's core; the timeline outlives it.
class CastEventSubscriber : public media::cast::RawEventSubscriber {
 public:
  static const std::array<const char*, 20> kStatNames;
  static const std::array<const char*, 8> kHistogramNames;

  explicit CastEventSubscriber(MediaTimeline* timeline);
  ~CastEventSubscriber() override;

  void OnReceiveFrameEvent(const media::cast::FrameEvent& event) override;
  void OnReceivePacketEvent(const media::cast::PacketEvent& event) override;

  // Any thread.
  std::shared_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate() const;
  // True when a delegate was set and is still alive.
  bool hasLiveDelegate() const;
  void setDelegate(std::weak_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate);
  void setSession(std::weak_ptr<LYRRemoteDisplaySession> session);

  // Queues the end-of-window call with the two reports built from the
  // statistics subscribers' output ({"audio": {...}} and {"video": {...}}),
  // when the session and the delegate are still alive.
  void reportStats(const base::DictionaryValue* audio, const base::DictionaryValue* video);

  // One medium's sub-dictionary as a report: the 20 stats (0 where absent)
  // and the 8 histograms' buckets (a list of one-entry dictionaries each).
  static LYRAudioVideoStatsReport BuildReport(const base::DictionaryValue* medium);

 private:
  struct Targets {
    std::shared_ptr<LYRRemoteDisplaySession> session;
    std::shared_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate;
  };
  // Both alive, or both null.
  Targets LockTargets() const;
  // Queues `deliver` for the main queue with the targets held strongly.
  template <typename Event, typename Deliver>
  void Forward(const Event& event, Deliver deliver);

  MediaTimeline* const timeline_;
  mutable std::mutex mutex_;
  std::weak_ptr<LYRRemoteDisplaySession> session_;                           // guarded by mutex_
  std::weak_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate_;     // guarded by mutex_
};
