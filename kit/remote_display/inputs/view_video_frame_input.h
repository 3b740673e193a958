#pragma once

#include <cstdint>
#include <memory>

#include "kit/remote_display/inputs/pixel_transfer_pipeline.h"
#include "kit/remote_display/video_frame_input.h"
#include "platform/dispatch/app_notifications.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/view/display_link.h"
#include "platform/view/view.h"

// Feeds a session with snapshots of a view: on every refresh of the view's
// screen it draws the view hierarchy, fitted and centred, into a BGRA
// snapshot of the stream's size, converts it into a buffer from the session
// and enqueues it with the refresh's time. Paused while the host says so or
// while the application is in the background. Lives on the main thread;
// owned by the host, holding the view and the session weakly.
class LYRViewVideoFrameInput : public LYRVideoFrameInput,
                               public std::enable_shared_from_this<LYRViewVideoFrameInput> {
 public:
  // nullptr when the snapshot pool cannot be made.
  static std::shared_ptr<LYRViewVideoFrameInput> create(
      const std::shared_ptr<LYRRemoteDisplaySession>& session);
  ~LYRViewVideoFrameInput() override;

  std::shared_ptr<platform::View> view() const { return view_.lock(); }
  void setView(const std::shared_ptr<platform::View>& view);
  bool paused() const { return paused_; }
  void setPaused(bool paused);
  int64_t frameInterval() const { return frame_interval_; }
  void setFrameInterval(int64_t frameInterval);
  void invalidate();

  // The link driving the snapshots (nullptr when none); for tests.
  platform::DisplayLink* displayLink() const { return display_link_.get(); }
  // The view's placement in the snapshot (scale and offsets), as drawn.
  struct Placement {
    double scale, tx, ty;
  };
  static Placement PlacementFor(double viewWidth, double viewHeight, uint32_t width,
                                uint32_t height);

 private:
  explicit LYRViewVideoFrameInput(const std::shared_ptr<LYRRemoteDisplaySession>& session);
  void ApplyPauseRule();
  void SnapshotAndEnqueue(platform::DisplayLink& link);
  void StopObserving();

  std::weak_ptr<platform::View> view_;
  bool paused_ = false;
  int64_t frame_interval_ = 0;
  bool app_inactive_ = false;
  std::shared_ptr<platform::DisplayLink> display_link_;
  std::shared_ptr<platform::PixelBufferPool> snapshot_pool_;
  std::unique_ptr<LYRPixelTransferPipeline> pipeline_;
  platform::dispatch::AppNotifications::Token resign_token_ = 0;
  platform::dispatch::AppNotifications::Token become_token_ = 0;
};
