/*
 * Streams a view by redrawing it on each tick of a display link. A tick draws the view into a
 * pooled BGRA snapshot, converts that into a buffer from the session and enqueues it with the
 * link's timestamp. Setting a view builds a new link and the two application observers, and
 * invalidate() takes them down again. The pause flags and the frame interval belong to the input
 * rather than the link, so they carry over from one view to the next. A tick that finds the
 * session or the view gone shuts the link down.
 */
#include "kit/remote_display/inputs/view_video_frame_input.h"

#include <algorithm>

#include "kit/base/logger.h"
#include "platform/view/bitmap_context.h"

namespace {

using platform::dispatch::AppNotification;
using platform::dispatch::AppNotifications;

// The display link's target: holds the input weakly so that the link does
// not keep it alive, and ends the link once the input has gone.
struct ViewDrawable {
  std::weak_ptr<LYRViewVideoFrameInput> frameInput;
};

}  // namespace

std::shared_ptr<LYRViewVideoFrameInput> LYRViewVideoFrameInput::create(
    const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  // The constructor is private, so std::make_shared cannot reach it. The input has to be owned by
  // a shared_ptr, because setView hands out weak references to it.
  std::shared_ptr<LYRViewVideoFrameInput> input(new LYRViewVideoFrameInput(session));
  if (!input->snapshot_pool_) return nullptr;
  return input;
}

// The stream's size is unsigned and the pool takes int, so it is capped at INT32_MAX before the
// cast to keep it from turning negative.
LYRViewVideoFrameInput::LYRViewVideoFrameInput(const std::shared_ptr<LYRRemoteDisplaySession>& session)
    : LYRVideoFrameInput(session),
      snapshot_pool_(platform::PixelBufferPool::create(static_cast<int>(std::min<uint32_t>(width(), INT32_MAX)),
                                                       static_cast<int>(std::min<uint32_t>(height(), INT32_MAX)),
                                                       platform::PixelFormat::kBGRA)) {}

LYRViewVideoFrameInput::~LYRViewVideoFrameInput() { invalidate(); }

void LYRViewVideoFrameInput::setView(const std::shared_ptr<platform::View>& view) {
  // Setting the current view again keeps the running link and its timing.
  if (view == view_.lock()) return;
  invalidate();
  if (!view) return;
  view_ = view;
  auto drawable = std::make_shared<ViewDrawable>();
  drawable->frameInput = weak_from_this();
  display_link_ = platform::DisplayLink::create(view->screen(), [drawable](platform::DisplayLink& link) {
    if (auto input = drawable->frameInput.lock()) {
      input->SnapshotAndEnqueue(link);
    } else {
      link.invalidate();
    }
  });
  // The interval and pause state may have been set before there was a link, so they are applied
  // before this one joins the run loop.
  display_link_->setFrameInterval(frame_interval_);
  ApplyPauseRule();
  display_link_->addToRunLoop(platform::RunLoop::main(), platform::kCommonModes);
  std::weak_ptr<LYRViewVideoFrameInput> weak = weak_from_this();
  resign_token_ = AppNotifications::addObserver(AppNotification::kDidEnterBackground, [weak] {
    if (auto self = weak.lock()) {
      self->app_inactive_ = true;
      self->ApplyPauseRule();
    }
  });
  become_token_ = AppNotifications::addObserver(AppNotification::kWillEnterForeground, [weak] {
    if (auto self = weak.lock()) {
      self->app_inactive_ = false;
      self->ApplyPauseRule();
    }
  });
}

void LYRViewVideoFrameInput::setPaused(bool paused) {
  paused_ = paused;
  ApplyPauseRule();
}

void LYRViewVideoFrameInput::setFrameInterval(int64_t frameInterval) {
  frame_interval_ = frameInterval;
  if (display_link_) display_link_->setFrameInterval(frameInterval);
}

void LYRViewVideoFrameInput::ApplyPauseRule() {
  // The two reasons to pause are kept apart, so that coming back to the foreground does not resume
  // an input that the host has paused.
  if (display_link_) display_link_->setPaused(app_inactive_ || paused_);
}

void LYRViewVideoFrameInput::StopObserving() {
  AppNotifications::removeObserver(resign_token_);
  AppNotifications::removeObserver(become_token_);
  resign_token_ = become_token_ = 0;
}

// The snapshot pool and the pipeline stay, so a later setView can start again without making them
// anew.
void LYRViewVideoFrameInput::invalidate() {
  if (display_link_) display_link_->invalidate();
  display_link_.reset();
  view_.reset();
  StopObserving();
}

LYRViewVideoFrameInput::Placement LYRViewVideoFrameInput::PlacementFor(double viewWidth,
                                                                       double viewHeight,
                                                                       uint32_t width,
                                                                       uint32_t height) {
  // The smaller ratio makes the whole view fit, and the space left over is halved. A 400×300 view
  // in a 1920×1080 stream gets min(3.6, 4.8) = 3.6, is drawn 1440×1080, and so has tx = 240 and ty
  // = 0.
  const double s = std::min(height / viewHeight, width / viewWidth);
  return {s, (width - viewWidth * s) / 2, (height - viewHeight * s) / 2};
}

void LYRViewVideoFrameInput::SnapshotAndEnqueue(platform::DisplayLink& link) {
  auto session = this->session();
  // Without its session the input has nowhere to send frames, so the snapshot memory is released
  // as well.
  if (!session) {
    invalidate();
    snapshot_pool_.reset();
    return;
  }
  auto view = view_.lock();
  if (!view) return invalidate();
  const double vw = view->width(), vh = view->height();
  // A view without an area would make PlacementFor divide by zero. Writing the test as !(x > 0)
  // also turns away NaN.
  if (!(vw > 0) || !(vh > 0) || !snapshot_pool_) return;
  const Placement p = PlacementFor(vw, vh, width(), height());

  auto snapshot = snapshot_pool_->createPixelBuffer();
  if (!snapshot) return;  // none free: skip this refresh
  if (snapshot->lockBaseAddress() != platform::kMediaOk) return;
  auto context = platform::BitmapContext::create(snapshot->planeBaseAddress(0), snapshot->width(),
                                                 snapshot->height(), snapshot->planeBytesPerRow(0));
  if (context) {
    // The pool reuses its buffers, so an older picture could otherwise show in the bars beside the
    // view or through its transparent parts.
    context->clear();
    context->setInterpolationQuality(platform::InterpolationQuality::kMedium);
    // Fitted and centred, flipped for the bitmap's upward y: the view's top
    // edge lands ty below the snapshot's top, its bottom edge ty above the
    // bottom, so wide views are letterboxed evenly too.
    context->concatCTM({p.scale, 0, 0, -p.scale, p.tx, height() - p.ty});
    view->drawHierarchy(*context, false);
  }
  // Unlocked before the context is checked, so that the early return does not leave the snapshot
  // locked. The conversion below takes its own lock.
  snapshot->unlockBaseAddress();
  if (!context) return;

  auto buffer = session->createPixelBuffer();
  // With no buffer from the session, this refresh is skipped and the next one tries again.
  if (!buffer) return;
  const uint32_t format = static_cast<uint32_t>(buffer->format());
  // The pipeline is kept between frames and made again only when the session's buffers change
  // format or the last attempt gave none.
  if (!pipeline_ || pipeline_->format() != format) {
    pipeline_ = LYRPixelTransferPipeline::create(format);
  }
  if (!pipeline_) return;
  std::shared_ptr<LYRError> error;
  // A failed conversion costs just this frame: nothing is enqueued, and the link keeps running.
  if (pipeline_->convertBGRABuffer(*snapshot, *buffer, &error)) {
    session->enqueueVideoFrame(std::move(buffer), link.timestamp());
  }
}
