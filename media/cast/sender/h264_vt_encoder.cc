/*
 * Feeds video frames to a hardware compression session and turns its output into Annex B H.264
 * frames for the sender. EncodeVideoFrame hands the session a heap-allocated record of each frame;
 * CompressionCallback takes it back, numbers the finished frame and posts the sender's callback to
 * MAIN. The session is destroyed and made anew on a size change, after suspension and under memory
 * pressure, and frames inside it are completed before it goes. A frame factory shares the
 * session's buffer pool with other threads under a lock. The requested rate and the share set
 * aside for resends meet in ApplyRate, which also sets up each new session.
 */
#include "media/cast/sender/h264_vt_encoder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/bind_helpers.h"
#include "base/ios/device_util.h"
#include "base/logging.h"
#include "base/power_monitor/power_monitor.h"
#include "base/synchronization/lock.h"
#include "media/base/core_media_glue.h"
#include "media/base/video_frame_pixel_buffer.h"
#include "media/cast/net/rtp/rtp_defines.h"
#include "media/cast/sender/internal/rtp_time.h"
#include "platform/media/compression_session.h"
#include "platform/media/format_description.h"

namespace media {
namespace cast {

namespace {

const char kFile[] = "../../media/cast/sender/h264_vt_encoder";

tracked_objects::Location Here(const char* function) {
  return tracked_objects::Location(function, kFile, 0, nullptr);
}

// The answer of a format description that cannot tell its parameter sets;
// the stream then has two of them and 4-byte NAL lengths.
constexpr int32_t kParameterSetQueryUnsupported = -12712;
constexpr uint32_t kCodecTypeH264 = platform::FourCC("avc1");

// Parameter sets are written with all four bytes. The NAL units of the picture skip the first zero
// and get the three-byte form.
const uint8_t kAnnexBHeader[] = {0, 0, 0, 1};

}  // namespace

// What CompressionCallback needs to know about a frame once it is encoded. The session owns it
// between an accepted EncodeVideoFrame and the callback.
struct H264VideoToolboxEncoder::PendingFrameEncode {
  uint32_t rtp_timestamp;
  base::TimeTicks reference_time;
  FrameEncodedCallback frame_encoded_callback;
};

// Shared between the encoder (MAIN) and every handle given out (any thread).
class H264VideoToolboxEncoder::FrameFactory
    : public base::RefCountedThreadSafe<H264VideoToolboxEncoder::FrameFactory> {
 public:
  FrameFactory(base::WeakPtr<H264VideoToolboxEncoder> encoder,
               scoped_refptr<CastEnvironment> cast_environment)
      : encoder_(std::move(encoder)), cast_environment_(std::move(cast_environment)) {}

  // Returns null for an empty size, for the first request of a new size, while no pool is
  // installed and when the pool has no buffer to give. Callers need another way to get a frame in
  // those cases.
  scoped_refptr<VideoFrame> MaybeCreateFrame(const gfx::Size& frame_size, base::TimeDelta timestamp) {
    if (frame_size.IsEmpty()) return nullptr;
    std::shared_ptr<platform::PixelBufferPool> pool;
    {
      base::AutoLock auto_lock(lock_);
      if (frame_size != pool_frame_size_) {
        // A new size: the encoder re-creates its session (and pool) on MAIN;
        // requests of that size get buffers once the new pool is installed.
        cast_environment_->PostTask(
            CastEnvironment::MAIN, Here("MaybeCreateFrame"),
            base::Bind(&H264VideoToolboxEncoder::UpdateFrameSize, encoder_, frame_size));
        // Recorded at once, so further requests of this size return null below without posting the
        // same change again.
        pool_frame_size_ = frame_size;
        pool_.reset();
        return nullptr;
      }
      // The local reference keeps the pool alive once the lock is released, even if Update
      // replaces it while a buffer is being made.
      pool = pool_;
    }
    if (!pool) return nullptr;
    std::shared_ptr<platform::PixelBuffer> buffer = pool->createPixelBuffer();
    if (!buffer) return nullptr;
    return VideoFrame::WrapCVPixelBuffer(std::move(buffer), timestamp);
  }

  // Pool and size change together under the lock. A null pool with the current size means "wait":
  // requests of that size get null and post nothing.
  void Update(std::shared_ptr<platform::PixelBufferPool> pool, const gfx::Size& frame_size) {
    base::AutoLock auto_lock(lock_);
    pool_ = std::move(pool);
    pool_frame_size_ = frame_size;
  }

 private:
  friend class base::RefCountedThreadSafe<FrameFactory>;
  ~FrameFactory() = default;

  base::Lock lock_;
  std::shared_ptr<platform::PixelBufferPool> pool_;
  gfx::Size pool_frame_size_;
  // Handles can outlive the encoder. The pointer is only bound here and is followed on MAIN, where
  // a task bound to a dead encoder does nothing.
  const base::WeakPtr<H264VideoToolboxEncoder> encoder_;
  const scoped_refptr<CastEnvironment> cast_environment_;
};

// Each caller owns its own handle, while the factory behind them is shared and reference-counted.
// A handle held after the encoder is gone still has a valid factory, just one without a pool.
class H264VideoToolboxEncoder::FrameFactoryHandle : public VideoFrameFactory {
 public:
  explicit FrameFactoryHandle(scoped_refptr<FrameFactory> factory) : factory_(std::move(factory)) {}
  scoped_refptr<VideoFrame> MaybeCreateFrame(const gfx::Size& frame_size,
                                             base::TimeDelta timestamp) override {
    return factory_->MaybeCreateFrame(frame_size, timestamp);
  }

 private:
  const scoped_refptr<FrameFactory> factory_;
};

namespace {

// What the compression session is asked for at `bit_rate`: so many bytes of
// frames a second that, with the headers the transport puts on their
// packets, they stay within the rate on the wire. A frame of n bytes leaves
// in at most n / kPayload + 1 packets of kPayload bytes of it (the last one
// partial), each with kHeader bytes more. Room is kept for frames at up to
// twice the configured rate; what still goes over (frames faster than that,
// or bunched by a busy machine) the transport holds back.
int FrameBytesPerSecond(int bit_rate, int max_frame_rate) {
  constexpr int64_t kHeader = kRtpHeaderLength + kCastHeaderLength + kAdaptivePlayoutDelayExtensionLength;
  constexpr int64_t kPayload =
      kDefaultMaxRtpPacketLength - kRtpCastHeaderReserve - kAdaptivePlayoutDelayExtensionLength;
  // A frame rate of 30 gives 60 frames a second, and zero or a negative rate counts as 1.
  const int64_t frames = 2 * int64_t{std::max(max_frame_rate, 1)};
  // At 1,000,000 bits a second there are 125,000 bytes to share out. One header for each frame
  // comes off first, paying for its partial last packet.
  const int64_t room = int64_t{bit_rate} / 8 - kHeader * frames;
  // The remainder is split in the ratio of payload to whole packet, in 64 bits because the product
  // can exceed an int. When headers alone use up the rate the answer is 1, so the session is never
  // given zero or a negative limit.
  return room > 0 ? static_cast<int>(room * kPayload / (kPayload + kHeader)) : 1;
}

// The room for resends moves in steps of this share of the rate, and never
// takes more than half of it: beyond that the link is too poor for any
// rate to help, and congestion control lowers the rate itself.
constexpr double kResendShareStep = 0.02;
constexpr double kMaxResendShare = 0.5;

}  // namespace

// The constructor judges only the facts it is handed; this is where they are read from the running
// device.
H264VideoToolboxEncoder::DeviceFacts H264VideoToolboxEncoder::DeviceFacts::Current() {
  DeviceFacts facts;
  facts.platform = ios::device_util::GetPlatform();
  facts.ram_is_at_least_1024mb = ios::device_util::RamIsAtLeast1024Mb();
  facts.is_single_core = ios::device_util::IsSingleCoreDevice();
  return facts;
}

// The constructor repeats both checks, since it takes its glue as an argument and can be called
// without asking here.
bool H264VideoToolboxEncoder::IsSupported(const VideoSenderConfig& video_config) {
  return video_config.codec == CODEC_VIDEO_H264 && VideoToolboxGlue::Get() != nullptr;
}

// Each path through here posts exactly one status, so the owner learns the outcome by callback.
// Without an expected size no session is made yet, and the first frame brings it about through
// UpdateFrameSize.
H264VideoToolboxEncoder::H264VideoToolboxEncoder(const scoped_refptr<CastEnvironment>& cast_environment,
                                                 const VideoSenderConfig& video_config,
                                                 const StatusChangeCallback& status_change_cb,
                                                 const VideoToolboxGlue* glue,
                                                 const DeviceFacts& device)
    : cast_environment_(cast_environment),
      videotoolbox_glue_(glue),
      video_config_(video_config),
      current_bit_rate_(video_config.start_bitrate),
      last_bitrate_change_(cast_environment->Clock()->NowTicks()),
      status_change_cb_(status_change_cb),
      weak_factory_(this) {
  VLOG(1) << "Detected iOS device platform=" << device.platform
          << " RamIsAtLeast1024Mb=" << (device.ram_is_at_least_1024mb ? 1 : 0)
          << " isSingleCoreDevice=" << (device.is_single_core ? 1 : 0);
  // The names are matched as substrings, so "iPhone5,1" counts as an "iPhone5". Such devices
  // change their bit rate at most once in ten seconds, which limits how often the session is
  // reconfigured.
  if (!device.ram_is_at_least_1024mb || device.is_single_core ||
      device.platform.find("iPhone5") != std::string::npos ||
      device.platform.find("iPad4") != std::string::npos) {
    min_secs_between_changes_ = 10;
    VLOG(1) << "Low performance device detected. Increasing minimum_secs_to_change_bitrate_ to "
            << min_secs_between_changes_;
  }
  // Set up before the codec check, so a signal can reach an encoder that has no factory, session
  // or size. OnMemoryPressure allows for that.
  memory_pressure_listener_ = std::make_unique<base::MemoryPressureListener>(
      base::Bind(&H264VideoToolboxEncoder::OnMemoryPressure, weak_factory_.GetWeakPtr()));

  const bool usable = video_config_.codec == CODEC_VIDEO_H264 && videotoolbox_glue_;
  if (!usable) {
    PostStatus(STATUS_UNSUPPORTED_CODEC, "H264VideoToolboxEncoder");
    return;
  }
  video_frame_factory_ = new FrameFactory(weak_factory_.GetWeakPtr(), cast_environment_);
  if (base::PowerMonitor* monitor = base::PowerMonitor::Get()) {
    monitor->AddObserver(this);
    // Remembered so that the destructor removes only an observer that was added.
    registered_for_power_ = true;
    VLOG(1) << "Registered for power state changes.";
  }
  // A known size makes the session now, so that the first frame, and the
  // frame factory's first buffer, find it ready. One status says how that
  // went: an owner takes any status but 1 during its start-up as failure,
  // so the 2 of a re-creation would be misread here.
  bool ready = true;
  const gfx::Size expected(video_config_.expected_frame_width, video_config_.expected_frame_height);
  if (!expected.IsEmpty()) {
    // Has to be set first, because CreateCompressionSession takes the dimensions of the session
    // and of the pool from it.
    frame_size_ = expected;
    ready = CreateCompressionSession();
  }
  PostStatus(ready ? STATUS_INITIALIZED : STATUS_CODEC_INIT_FAILED, "H264VideoToolboxEncoder");
}

H264VideoToolboxEncoder::~H264VideoToolboxEncoder() {
  // Must come first: completing the frames runs CompressionCallback on this object, and the
  // factory is still needed to take back the pool. Invalidating the weak pointers afterwards turns
  // size changes still queued by the factory into no-ops.
  DestroyCompressionSession();
  if (registered_for_power_) {
    if (base::PowerMonitor* monitor = base::PowerMonitor::Get()) monitor->RemoveObserver(this);
  }
  weak_factory_.InvalidateWeakPtrs();
  memory_pressure_listener_.reset();
  video_frame_factory_ = nullptr;
}

// Also called from CompressionCallback. The task holds just the callback and the status, not the
// encoder, so it can run after the encoder is gone.
void H264VideoToolboxEncoder::PostStatus(OperationalStatus status, const char* location) {
  cast_environment_->PostTask(CastEnvironment::MAIN, Here(location),
                              base::Bind(status_change_cb_, status));
}

// While suspended this does nothing; OnResume calls it again with whatever size is current by
// then. Otherwise the owner first gets the pending status and then the outcome, in that order.
void H264VideoToolboxEncoder::ResetCompressionSession() {
  if (power_suspended_) return;
  PostStatus(STATUS_CODEC_REINIT_PENDING, "ResetCompressionSession");
  DestroyCompressionSession();
  PostStatus(CreateCompressionSession() ? STATUS_INITIALIZED : STATUS_CODEC_INIT_FAILED,
             "ResetCompressionSession");
}

// Expects that no session exists, since session_ is simply overwritten. On failure it stays null,
// and EncodeVideoFrame refuses frames until a later reset succeeds.
bool H264VideoToolboxEncoder::CreateCompressionSession() {
  using platform::MediaValue;
  const MediaValue bt709(platform::kColorITU_R_709_2);
  // Describes the buffers the session's pool hands out: 420v pixels tagged as BT.709, matching the
  // colour properties set on the session itself.
  MediaValue source_attributes(MediaValue::Dictionary{
      {platform::kPixelBufferPixelFormatTypeKey,
       MediaValue(MediaValue::Array{MediaValue(int64_t{static_cast<uint32_t>(platform::PixelFormat::k420v)})})},
      {platform::kBufferPropagatedAttachmentsKey,
       MediaValue(MediaValue::Dictionary{{platform::kAttachmentColorPrimaries, bt709},
                                         {platform::kAttachmentTransferFunction, bt709},
                                         {platform::kAttachmentYCbCrMatrix, bt709}})},
  });
  platform::CompressionSession* session = nullptr;
  // The session keeps a plain pointer to this encoder for its callbacks, so it must not outlive
  // it.
  const int32_t status = videotoolbox_glue_->VTCompressionSessionCreate(
      frame_size_.width(), frame_size_.height(), kCodecTypeH264, nullptr, &source_attributes,
      &H264VideoToolboxEncoder::CompressionCallback, this, &session);
  if (status != 0 || !session) {
    DLOG(ERROR) << " VTCompressionSessionCreate failed: " << status;
    return false;
  }
  // Stored before configuring, because SetSessionProperty works on this member.
  session_ = session;
  ConfigureCompressionSession();
  // The encoder opens now on the session's thread, not on the first frame.
  videotoolbox_glue_->VTCompressionSessionPrepareToEncodeFrames(session_);
  platform::PixelBufferPool* pool = videotoolbox_glue_->VTCompressionSessionGetPixelBufferPool(session_);
  // The factory becomes a co-owner of the pool, so a frame request on another thread can finish
  // even while the session is being destroyed. Without a pool its requests return null.
  video_frame_factory_->Update(pool ? pool->shared_from_this() : nullptr, frame_size_);
  return true;
}

// Runs for each new session, as properties do not carry over from the old one. A property the
// session refuses does not stop the set-up.
void H264VideoToolboxEncoder::ConfigureCompressionSession() {
  using platform::MediaValue;
  const VideoToolboxGlue& g = *videotoolbox_glue_;
  const MediaValue bt709(platform::kColorITU_R_709_2);
  SetSessionProperty(g.kVTCompressionPropertyKey_ProfileLevel(),
                     MediaValue(g.kVTProfileLevel_H264_Main_AutoLevel()));
  SetSessionProperty(g.kVTCompressionPropertyKey_RealTime(), MediaValue(true));
  // Frames must come out in the order they went in: CompressionCallback numbers them as they
  // arrive and names the previous number as the reference.
  SetSessionProperty(g.kVTCompressionPropertyKey_AllowFrameReordering(), MediaValue(false));
  SetSessionProperty(g.kVTCompressionPropertyKey_MaxKeyFrameInterval(),
                     MediaValue(video_config_.max_keyframe_interval));
  SetSessionProperty(g.kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration(),
                     MediaValue(double{video_config_.max_keyframe_interval_duration}));
  SetSessionProperty(g.kVTCompressionPropertyKey_Quality(), MediaValue(double{video_config_.quality}));
  // Uses the rate and resend share in force now rather than the configured start rate, so a
  // re-created session carries on where the last one stopped.
  ApplyRate();
  SetSessionProperty(g.kVTCompressionPropertyKey_ExpectedFrameRate(),
                     MediaValue(video_config_.max_frame_rate));
  SetSessionProperty(g.kVTCompressionPropertyKey_ColorPrimaries(), bt709);
  SetSessionProperty(g.kVTCompressionPropertyKey_TransferFunction(), bt709);
  SetSessionProperty(g.kVTCompressionPropertyKey_YCbCrMatrix(), bt709);
  SetSessionProperty(g.kVTCompressionPropertyKey_MaxFrameDelayCount(),
                     MediaValue(video_config_.max_number_of_video_buffers_used));
}

// Does nothing without a session, so callers need not check. Completing the frames before deleting
// the session also means that no callback is left to use it or this encoder.
void H264VideoToolboxEncoder::DestroyCompressionSession() {
  if (!session_) return;
  // Keep the factory's size equal to ours so it posts no size change.
  video_frame_factory_->Update(nullptr, frame_size_);
  // Every accepted frame comes out first: its record (and the sender's
  // count of frames inside the encoder) would otherwise be lost.
  videotoolbox_glue_->VTCompressionSessionCompleteFrames(session_, platform::MediaTime());
  videotoolbox_glue_->VTCompressionSessionInvalidate(session_);
  delete session_;
  session_ = nullptr;
}

bool H264VideoToolboxEncoder::SetSessionProperty(const char* key, const platform::MediaValue& value) {
  return videotoolbox_glue_->VTSessionSetProperty(session_, key, &value) == 0;
}

// True means the session accepted the frame and the callback will follow on MAIN, possibly with no
// frame. False means the callback will not run, so the caller must not count the frame as being in
// the encoder.
bool H264VideoToolboxEncoder::EncodeVideoFrame(const scoped_refptr<VideoFrame>& video_frame,
                                               const base::TimeTicks& reference_time,
                                               const FrameEncodedCallback& frame_encoded_callback) {
  if (!videotoolbox_glue_ || !video_frame) return false;
  const gfx::Size frame_size = video_frame->visible_rect().size();
  if (frame_size.IsEmpty()) {
    DVLOG(1) << "Rejecting empty video frame.";
    return false;
  }
  // A change of size completes the old session's frames and makes a new session within this call,
  // so this very frame can already use it.
  if (frame_size != frame_size_) UpdateFrameSize(frame_size);
  // Null while suspended or after a failed creation. Another frame of the same size does not try
  // again, because UpdateFrameSize ignores an unchanged size.
  if (!session_) {
    DVLOG(1) << "No compression session.";
    return false;
  }
  // Gives a rate request held back earlier its chance to take effect before this frame is encoded.
  UpdateBitRate();
  std::shared_ptr<platform::PixelBuffer> pixel_buffer = WrapVideoFrameInCVPixelBuffer(*video_frame);
  if (!pixel_buffer) {
    DLOG(ERROR) << "WrapVideoFrameInCVPixelBuffer failed.";
    return false;
  }
  // Counted in microseconds on a scale of 1,000,000 a second: a reference time of 2.5 s becomes
  // 2,500,000.
  const platform::MediaTime presentation_time =
      CoreMediaGlue::CMTimeMake(reference_time.ToInternalValue(), base::TimeDelta::FromSeconds(1).InMicroseconds());
  auto request = std::make_unique<PendingFrameEncode>();
  request->rtp_timestamp = internal::VideoRtpTimestamp(video_frame->timestamp());
  request->reference_time = reference_time;
  request->frame_encoded_callback = frame_encoded_callback;

  // A key frame is due on request or after a lost picture. The exchange reads and clears the loss
  // flag in one step, so a loss reported by the callback at that moment is not wiped out.
  const bool force_key = next_frame_is_key_ || key_frame_after_loss_.exchange(false);
  platform::MediaValue frame_props(platform::MediaValue::Dictionary{
      {videotoolbox_glue_->kVTEncodeFrameOptionKey_ForceKeyFrame(), platform::MediaValue(true)}});
  // Cleared before the outcome is known; if the session refuses the frame, the demand moves to
  // key_frame_after_loss_.
  next_frame_is_key_ = false;
  uint32_t info = 0;
  const int32_t status = videotoolbox_glue_->VTCompressionSessionEncodeFrame(
      session_, pixel_buffer.get(), presentation_time, platform::MediaTime(),
      force_key ? &frame_props : nullptr, request.get(), &info);
  if (status != 0) {
    DLOG(ERROR) << " VTCompressionSessionEncodeFrame failed: " << status;
    // The key frame still has to come.
    if (force_key) key_frame_after_loss_ = true;
    return false;
  }
  // The callback may already have run and deleted the record, so the pointer is let go without
  // reading through it.
  request.release();  // the session owns it now; the callback deletes it
  return true;
}

// Reached from EncodeVideoFrame and from tasks the factory posts. Both may bring the same new
// size, and the second one then finds nothing to do.
void H264VideoToolboxEncoder::UpdateFrameSize(const gfx::Size& size) {
  if (size == frame_size_) return;
  VLOG(1) << "Resetting compression session (for frame size change from "
          << frame_size_.ToString() << " to " << size.ToString() << ").";
  if (session_) EmitFrames();
  // Set before the reset, which hands this size to the factory with a null pool. Requests of the
  // new size then wait for the new pool instead of posting another change. During suspension the
  // size is kept for OnResume.
  frame_size_ = size;
  ResetCompressionSession();
}

// Zero or a negative rate is stored too, but UpdateBitRate then leaves the current rate alone.
void H264VideoToolboxEncoder::SetBitRate(int new_bit_rate) {
  // Kept and re-evaluated at every frame: a steady request that arrives
  // inside the damping window (or arms an increase) still takes effect
  // later, though congestion control does not repeat it.
  requested_bit_rate_ = new_bit_rate;
  UpdateBitRate();
}

// Moves the current rate towards the requested one in steps of a tenth, with a minimum wait
// between steps. From 1,000,000 with 500,000 requested it goes to 900,000, then 810,000, then
// 729,000, and stops once the two are within about a tenth.
void H264VideoToolboxEncoder::UpdateBitRate() {
  if (requested_bit_rate_ <= 0) return;
  if (video_config_.max_bitrate == video_config_.min_bitrate &&
      video_config_.min_bitrate == video_config_.start_bitrate) {
    return;  // a fixed rate
  }
  const base::TimeTicks now = cast_environment_->Clock()->NowTicks();
  const int64_t elapsed_secs = (now - last_bitrate_change_).InSeconds();
  // Whole seconds only: 1.9 s counts as 1.
  if (elapsed_secs < min_secs_between_changes_ || current_bit_rate_ <= 0) return;
  // The percentage is cut towards zero, so a request 10.9 percent lower gives -10 and changes
  // nothing. The product is taken in 64 bits because a difference of 30,000,000 times 100 does not
  // fit an int.
  const int change = static_cast<int>((int64_t{requested_bit_rate_} - current_bit_rate_) * 100 / current_bit_rate_);
  int new_bit_rate = current_bit_rate_;
  if (change <= -11) {
    // A cut needs no second look, and it disarms an increase that was waiting.
    increase_pending_ = false;
    new_bit_rate = current_bit_rate_ - current_bit_rate_ / 10;
  } else if (change >= 11) {
    // The first look at a higher request only arms the increase; a later one carries it out when
    // enough time has passed since the last change. The flag stays set after a raise, so further
    // raises wait for the time alone.
    if (!increase_pending_) {
      increase_pending_ = true;
      return;
    }
    if (elapsed_secs < kMinSecsBeforeIncrease) return;
    new_bit_rate = current_bit_rate_ + current_bit_rate_ / 10;
  } else {
    return;
  }
  // Below a rate of 10 the step is zero. Leaving here keeps such a non-change from restarting the
  // waiting time.
  if (new_bit_rate == current_bit_rate_) return;
  last_bitrate_change_ = now;
  VLOG(1) << "Changing bitrate from " << current_bit_rate_ << " to " << new_bit_rate << ".";
  current_bit_rate_ = new_bit_rate;
  if (!session_) return;  // the next session reads the current rate
  ApplyRate();
}

// With 0.10 in force, 0.11 is ignored, 0.13 applies at once and 0.07 applies only when a second
// has passed since the last change. A share that is turned down is not remembered, unlike a
// requested bit rate, so the caller has to repeat it.
void H264VideoToolboxEncoder::SetResendShare(double share) {
  share = std::clamp(share, 0.0, kMaxResendShare);
  const base::TimeTicks now = cast_environment_->Clock()->NowTicks();
  // Room is made at once when resends grow; it is given back when they
  // shrink, but no sooner than a second after the last change.
  const bool grows = share >= resend_share_ + kResendShareStep;
  const bool shrinks = share <= resend_share_ - kResendShareStep &&
                       now - last_resend_share_change_ >= base::TimeDelta::FromSeconds(1);
  if (!grows && !shrinks) return;
  resend_share_ = share;
  last_resend_share_change_ = now;
  if (session_) ApplyRate();
}

// Needs a session. A rate of 2,000,000 with a resend share of 0.25 leaves 1,500,000 bits, or
// 187,500 bytes a second before headers are taken off. The session gets the result as an average
// and as a hard limit, and a refusal is only logged.
void H264VideoToolboxEncoder::ApplyRate() {
  const int bit_rate = static_cast<int>(current_bit_rate_ * (1 - resend_share_));
  const int frame_bytes = FrameBytesPerSecond(bit_rate, video_config_.max_frame_rate);
  frame_bytes_per_second_ = frame_bytes;
  if (!SetSessionProperty(videotoolbox_glue_->kVTCompressionPropertyKey_AverageBitRate(),
                          platform::MediaValue(frame_bytes * 8))) {
    VLOG(1) << "SetSessionProperty failed to set bitrate " << bit_rate;
  }
  // The pair is a number of bytes and a number of seconds, so no one-second span may exceed the
  // average. The limit counts bytes, while the average above is in bits.
  platform::MediaValue limits(
      platform::MediaValue::Array{platform::MediaValue(frame_bytes), platform::MediaValue(1)});
  if (!SetSessionProperty(videotoolbox_glue_->kVTCompressionPropertyKey_DataRateLimits(), limits)) {
    VLOG(1) << "SetSessionProperty failed to set dataRateLimits";
  }
}

// Takes effect with the next frame handed to EncodeVideoFrame; several requests before that yield
// a single key frame.
void H264VideoToolboxEncoder::GenerateKeyFrame() { next_frame_is_key_ = true; }

// Acknowledgements do not influence what is referenced here: a frame depends on the one before it
// or, as a key frame, on itself.
void H264VideoToolboxEncoder::LatestFrameIdToReference(uint32_t) {}

// Each call wraps the same shared factory in a new handle. An encoder whose codec or glue was
// unusable has none and returns null.
scoped_ptr<VideoFrameFactory> H264VideoToolboxEncoder::CreateVideoFrameFactory() {
  if (!video_frame_factory_) return nullptr;
  return scoped_ptr<VideoFrameFactory>(new FrameFactoryHandle(video_frame_factory_));
}

// The session stays usable afterwards. The finished frames have been posted to MAIN by then, but
// the sender sees them only when those tasks run.
void H264VideoToolboxEncoder::EmitFrames() {
  if (!session_) return;
  const int32_t status =
      videotoolbox_glue_->VTCompressionSessionCompleteFrames(session_, platform::MediaTime());
  if (status != 0) DLOG(ERROR) << " VTCompressionSessionCompleteFrames failed: " << status;
}

void H264VideoToolboxEncoder::OnSuspend() {
  VLOG(1) << "OnSuspend: Emitting all frames and destroying compression session.";
  EmitFrames();
  DestroyCompressionSession();
  // From now on ResetCompressionSession makes no session, whoever asks for it, until OnResume.
  power_suspended_ = true;
}

void H264VideoToolboxEncoder::OnResume() {
  // Cleared first, or the reset below would return without making a session. If no size is known
  // yet there is nothing to restore, and the first frame creates the session.
  power_suspended_ = false;
  if (frame_size_ != gfx::Size()) {
    VLOG(1) << "OnResume: Resetting compression session.";
    ResetCompressionSession();
  }
}

// Each level above none is treated alike: the session and its buffers are let go, then a new
// session is made, unless the encoder is suspended.
void H264VideoToolboxEncoder::OnMemoryPressure(base::MemoryPressureListener::MemoryPressureLevel level) {
  if (level == base::MemoryPressureListener::MEMORY_PRESSURE_LEVEL_NONE) return;
  // Destroying completes the pending frames first, as suspending does.
  DestroyCompressionSession();
  if (video_frame_factory_) {
    VLOG(1) << "OnMemoryPressure: Clearing pixel buffer pool.";
    // Destroying returns early when there is no session, so the factory's pool is dropped here for
    // that case as well.
    video_frame_factory_->Update(nullptr, frame_size_);
  }
  if (frame_size_ != gfx::Size()) {
    VLOG(1) << "OnMemoryPressure: Resetting compression session.";
    ResetCompressionSession();
  }
}

// Replaces the length in front of each NAL unit by a start code, and puts the parameter sets ahead
// of a key frame. With 4-byte lengths, 00 00 00 02 41 9A becomes 00 00 01 41 9A. Whenever it
// returns false, out is empty.
bool H264VideoToolboxEncoder::CopySampleBufferToAnnexBBuffer(platform::SampleBuffer* sample,
                                                             bool keyframe, std::string* out) {
  out->clear();
  platform::BlockBuffer* block = CoreMediaGlue::CMSampleBufferGetDataBuffer(sample);
  platform::FormatDescription* format = CoreMediaGlue::CMSampleBufferGetFormatDescription(sample);
  if (!block || !format) return false;
  const size_t length = CoreMediaGlue::CMBlockBufferGetDataLength(block);

  size_t pset_count = 0;
  int nal_size_field_bytes = 0;
  int32_t status = CoreMediaGlue::CMVideoFormatDescriptionGetH264ParameterSetAtIndex(
      format, 0, nullptr, nullptr, &pset_count, &nal_size_field_bytes);
  if (status == kParameterSetQueryUnsupported) {
    pset_count = 2;
    nal_size_field_bytes = 4;
  } else if (status != 0) {
    DLOG(ERROR) << " CMVideoFormatDescriptionGetH264ParameterSetAtIndex failed: " << status;
    return false;
  }
  // The loop below reads this many bytes as a length, so any other width is refused before it can
  // misplace the unit boundaries.
  if (nal_size_field_bytes != 1 && nal_size_field_bytes != 2 && nal_size_field_bytes != 4) {
    return false;
  }

  if (keyframe) {
    // The sets are gathered before anything is appended, so a failure on a later one leaves out
    // empty.
    std::vector<std::pair<const uint8_t*, size_t>> sets;
    // An estimate to save reallocations. Start codes longer than a 1- or 2-byte length field can
    // push the output past it, and the string then simply grows.
    size_t reserve = length;
    for (size_t i = 0; i < pset_count; ++i) {
      const uint8_t* pset = nullptr;
      size_t pset_size = 0;
      status = CoreMediaGlue::CMVideoFormatDescriptionGetH264ParameterSetAtIndex(
          format, i, &pset, &pset_size, nullptr, nullptr);
      if (status != 0) {
        DLOG(ERROR) << " CMVideoFormatDescriptionGetH264ParameterSetAtIndex failed: " << status;
        return false;
      }
      sets.emplace_back(pset, pset_size);
      reserve += pset_size + sizeof(kAnnexBHeader);
    }
    out->reserve(reserve);
    // Repeated at each key frame, so a receiver can begin decoding there without having seen
    // earlier ones.
    for (const auto& [pset, pset_size] : sets) {
      out->append(reinterpret_cast<const char*>(kAnnexBHeader), sizeof(kAnnexBHeader));
      out->append(reinterpret_cast<const char*>(pset), pset_size);
    }
  } else {
    out->reserve(length);
  }

  platform::BlockBuffer* contiguous = nullptr;
  // The walk below uses one pointer for the whole sample, so data held in pieces is first joined.
  // The joined block belongs to this function and is released at the end.
  if (!CoreMediaGlue::CMBlockBufferIsRangeContiguous(block, 0, 0)) {
    status = CoreMediaGlue::CMBlockBufferCreateContiguous(block, 0, 0, &contiguous);
    if (status != 0) {
      DLOG(ERROR) << " CMBlockBufferCreateContiguous failed: " << status;
      out->clear();
      return false;
    }
    block = contiguous;
  }
  const uint8_t* data = nullptr;
  status = CoreMediaGlue::CMBlockBufferGetDataPointer(block, 0, nullptr, nullptr, &data);
  // From here on a failure is carried in this flag instead of returning, so that the joined block
  // is released on every path.
  bool ok = status == 0;
  if (!ok) DLOG(ERROR) << " CMBlockBufferGetDataPointer failed: " << status;
  // Walk the length-prefixed NAL units without reading past the sample: a
  // truncated length field or a length that overruns fails the frame.
  size_t pos = 0;
  const size_t field = static_cast<size_t>(nal_size_field_bytes);
  while (ok && pos < length) {
    // Comparing with what is left avoids a sum that could overflow, since pos never exceeds
    // length.
    if (length - pos < field) {
      ok = false;
      break;
    }
    size_t nal_size = 0;
    // The length is big-endian: 00 00 01 2C reads as 300.
    for (size_t i = 0; i < field; ++i) nal_size = (nal_size << 8) | data[pos + i];
    pos += field;
    if (nal_size > length - pos) {
      ok = false;
      break;
    }
    out->append(reinterpret_cast<const char*>(kAnnexBHeader) + 1, sizeof(kAnnexBHeader) - 1);
    out->append(reinterpret_cast<const char*>(data) + pos, nal_size);
    pos += nal_size;
  }
  if (contiguous) CoreMediaGlue::CMBlockBufferRelease(contiguous);
  if (!ok) out->clear();
  return ok;
}

// The session calls this for each frame it accepted, with an error, a dropped picture or a sample.
// The encoder pointer is still valid because a session is not destroyed before its frames are
// complete.
void H264VideoToolboxEncoder::CompressionCallback(void* encoder_opaque, void* request_opaque,
                                                  int32_t status, uint32_t info_flags,
                                                  platform::SampleBuffer* sample) {
  auto* encoder = static_cast<H264VideoToolboxEncoder*>(encoder_opaque);
  // Ownership of the record returns here, so it is freed whatever the outcome.
  std::unique_ptr<PendingFrameEncode> request(static_cast<PendingFrameEncode*>(request_opaque));
  bool keyframe = false;
  std::string data;
  bool has_frame_data = false;
  if (status != 0) {
    DLOG(ERROR) << " encoding failed: " << status;
    encoder->PostStatus(STATUS_CODEC_RUNTIME_ERROR, "CompressionCallback");
  } else if (info_flags & platform::kEncodeInfo_FrameDropped) {
    DVLOG(2) << " frame dropped";
  } else if (sample) {
    platform::MediaValue* attachments = CoreMediaGlue::CMSampleBufferGetSampleAttachmentsArray(sample, true);
    const platform::MediaValue* first =
        attachments && attachments->array() && !attachments->array()->empty() ? &attachments->array()->front()
                                                                              : nullptr;
    // A sample counts as a key frame unless its first attachment entry contains the not-sync key.
    // A sample with no attachments is therefore a key frame and gets the parameter sets.
    keyframe = !first || !first->find(CoreMediaGlue::kCMSampleAttachmentKey_NotSync());
    has_frame_data = CopySampleBufferToAnnexBBuffer(sample, keyframe, &data);
  }

  scoped_ptr<SenderEncodedFrame> encoded_frame;
  if (has_frame_data) {
    encoded_frame.reset(new SenderEncodedFrame());
    // Only frames with data take a number. Ids stay consecutive over failed or dropped pictures,
    // which is what allows a dependent frame to name its id minus one.
    encoded_frame->frame_id = ++encoder->last_frame_id_;
    encoded_frame->reference_time = request->reference_time;
    encoded_frame->rtp_timestamp = request->rtp_timestamp;
    if (keyframe) {
      encoded_frame->dependency = EncodedFrame::kKey;
      encoded_frame->referenced_frame_id = encoded_frame->frame_id;
    } else {
      encoded_frame->dependency = EncodedFrame::kDependent;
      encoded_frame->referenced_frame_id = encoded_frame->frame_id - 1;
    }
    encoded_frame->data = std::move(data);
  } else {
    // Nothing of this picture reaches the receiver, so the next frame must
    // not refer to it. The callback still runs, with no frame, so the
    // sender's count of frames in the encoder falls.
    encoder->key_frame_after_loss_ = true;
  }
  // The task carries the sender's callback and the frame but no pointer to the encoder, so frames
  // completed during destruction are still delivered.
  encoder->cast_environment_->PostTask(
      CastEnvironment::MAIN, Here("CompressionCallback"),
      base::Bind(request->frame_encoded_callback, base::Passed(std::move(encoded_frame))));
}

// Null means there is no encoder for this configuration. An encoder that is returned may still
// fail to start, which the owner learns through the status callback.
scoped_ptr<VideoEncoder> VideoEncoder::Create(const scoped_refptr<CastEnvironment>& cast_environment,
                                              const VideoSenderConfig& video_config,
                                              const StatusChangeCallback& status_change_cb) {
  if (H264VideoToolboxEncoder::IsSupported(video_config)) {
    return scoped_ptr<VideoEncoder>(
        new H264VideoToolboxEncoder(cast_environment, video_config, status_change_cb));
  }
  return nullptr;
}

}  // namespace cast
}  // namespace media
