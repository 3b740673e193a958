/*
 * Decides for each captured picture whether to drop or encode it, and hands the encoded result to
 * the base class to send. InsertRawVideoFrame is the way in and OnEncodedVideoFrame the way back;
 * a callback bound to a weak pointer joins them. Both keep the count and the duration of media
 * inside the encoder, and the base class gets these through the overridden getters. Only a frame
 * the encoder accepted moves the stored time stamps, so a dropped one leaves no trace in the
 * accounting. Without an encoder the object still exists, reports an unsupported codec and ignores
 * pictures.
 */
#include "media/cast/sender/video_sender.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/bind.h"
#include "base/bind_helpers.h"
#include "base/logging.h"
#include "base/power_monitor/power_monitor.h"
#include "base/trace_event/trace_event.h"
#include "media/cast/sender/internal/rtp_time.h"
#include "media/cast/sender/performance_metrics_overlay.h"

namespace media {
namespace cast {

namespace {

// A utilization of 75 % is reported as full.
constexpr double kEncoderUtilizationAttenuation = 0.75;

// An external encoder gets a fixed rate halfway between the limits: 1,000,000 and 3,000,000 give
// 2,000,000. Otherwise the rate adapts between the two.
CongestionControl* MakeCongestionControl(const scoped_refptr<CastEnvironment>& env,
                                         const VideoSenderConfig& config) {
  if (config.use_external_encoder) {
    return NewFixedCongestionControl(static_cast<uint32_t>((config.min_bitrate + config.max_bitrate) / 2));
  }
  // The maximum goes before the minimum; both have the same type, so a swap would still compile.
  return NewAdaptiveCongestionControl(env->Clock(), static_cast<uint32_t>(config.max_bitrate),
                                      static_cast<uint32_t>(config.min_bitrate), config.max_frame_rate);
}

}  // namespace

// Asking for an external encoder leaves the pointer null, just as when Create finds none, so both
// cases end in STATUS_UNSUPPORTED_CODEC from Initialize.
VideoSender::VideoSender(scoped_refptr<CastEnvironment> cast_environment, const VideoSenderConfig& video_config,
                         const StatusChangeCallback& status_change_cb,
                         const CreateVideoEncodeAcceleratorCallback&, const CreateVideoEncodeMemoryCallback&,
                         CastTransportSender* const transport_sender,
                         const PlayoutDelayChangeCB& playout_delay_change_cb)
    : VideoSender(cast_environment, video_config, status_change_cb,
                  video_config.use_external_encoder
                      ? scoped_ptr<VideoEncoder>()
                      : VideoEncoder::Create(cast_environment, video_config, status_change_cb),
                  transport_sender, playout_delay_change_cb) {}

VideoSender::VideoSender(scoped_refptr<CastEnvironment> cast_environment, const VideoSenderConfig& video_config,
                         const StatusChangeCallback& status_change_cb, scoped_ptr<VideoEncoder> encoder,
                         CastTransportSender* const transport_sender,
                         const PlayoutDelayChangeCB& playout_delay_change_cb)
    : FrameSender(cast_environment, false, transport_sender, internal::kVideoRtpTimebase, video_config.ssrc,
                  video_config.max_frame_rate, video_config.min_playout_delay,
                  video_config.max_playout_delay, MakeCongestionControl(cast_environment, video_config)),
      video_encoder_(std::move(encoder)),
      playout_delay_change_cb_(playout_delay_change_cb),
      weak_factory_(this) {
  Initialize(video_config, status_change_cb, transport_sender);
}

void VideoSender::Initialize(const VideoSenderConfig& video_config,
                             const StatusChangeCallback& status_change_cb,
                             CastTransportSender* transport_sender) {
  // Posted, so the callback does not run while the sender is still being constructed. Set-up then
  // goes on: the transport is initialized even without an encoder.
  if (!video_encoder_) {
    cast_environment()->PostTask(
        CastEnvironment::MAIN,
        tracked_objects::Location("VideoSender", "../../media/cast/sender/video_sender", 0, nullptr),
        base::Bind(status_change_cb, STATUS_UNSUPPORTED_CODEC));
  }
  CastTransportRtpConfig transport_config = TransportConfigFor(video_config);
  // The configured maximum holds on the wire, headers included.
  transport_config.max_bitrate = video_config.max_bitrate;
  transport_sender->InitializeVideo(transport_config, FeedbackCallback(), RoundTripTimeCallback());

  // There may be no monitor in the process. The flag remembers that the observer was added, so the
  // destructor removes it only in that case.
  if (base::PowerMonitor* monitor = base::PowerMonitor::Get()) {
    monitor->AddObserver(this);
    registered_for_power_ = true;
    VLOG(1) << "Registered for power state changes.";
  }
  last_memory_pressure_time_ = cast_environment()->Clock()->NowTicks();
  // The listener dies with the sender, so its callback needs no reference.
  memory_pressure_listener_ = std::make_unique<base::MemoryPressureListener>(
      base::Bind(&VideoSender::OnMemoryPressure, base::Unretained(this)));
}

VideoSender::~VideoSender() {
  if (registered_for_power_) {
    if (base::PowerMonitor* monitor = base::PowerMonitor::Get()) monitor->RemoveObserver(this);
  }
  // Weak pointers go before the encoder, so a result delivered while the encoder shuts down finds
  // no sender. The listener holds an unretained pointer to this object and must not outlive it
  // either.
  weak_factory_.InvalidateWeakPtrs();
  memory_pressure_listener_.reset();
  video_encoder_.reset();
}

void VideoSender::InsertRawVideoFrame(const scoped_refptr<VideoFrame>& video_frame,
                                      const base::TimeTicks& reference_time) {
  if (!video_encoder_ || !video_frame) return;
  const uint32_t rtp_timestamp = internal::VideoRtpTimestamp(video_frame->timestamp());

  base::TimeTicks capture_begin, capture_end;
  // Both capture times are needed; if either is missing, both become the current time and the
  // logged capture has zero length.
  if (!video_frame->metadata()->GetTimeTicks(VideoFrameMetadata::CAPTURE_BEGIN_TIME, &capture_begin) ||
      !video_frame->metadata()->GetTimeTicks(VideoFrameMetadata::CAPTURE_END_TIME, &capture_end)) {
    capture_begin = capture_end = cast_environment()->Clock()->NowTicks();
  }
  // Logged ahead of the drop tests below, so dropped pictures show up as captured too.
  cast_environment()->Logging()->InsertFrameEvent(capture_begin, FRAME_CAPTURE_BEGIN, VIDEO_EVENT,
                                                  rtp_timestamp, kFrameIdUnknown);
  cast_environment()->Logging()->InsertCapturedVideoFrameEvent(capture_end, rtp_timestamp,
                                                               video_frame->visible_rect().width(),
                                                               video_frame->visible_rect().height());
  TRACE_EVENT_INSTANT2("cast_perf_test", "InsertRawVideoFrame", TRACE_EVENT_SCOPE_THREAD, "timestamp",
                       reference_time.ToInternalValue(), "rtp_timestamp", rtp_timestamp);

  // The signed difference keeps the order right when the 32-bit RTP time stamp wraps: from
  // 0xFFFFFF00 to 0x00000100 it is +512, so the frame passes, while a plain comparison would
  // reject it. An equal time stamp gives 0 and is dropped. A null reference time means that no
  // frame has been accepted yet.
  if (!last_enqueued_frame_reference_time_.is_null() &&
      (static_cast<int32_t>(rtp_timestamp - last_enqueued_frame_rtp_timestamp_) <= 0 ||
       reference_time <= last_enqueued_frame_reference_time_)) {
    VLOG(1) << "Dropping video frame: RTP or reference time did not increase.";
    return;
  }

  if (dropping_for_memory_pressure_) {
    // InSeconds cuts off the fraction: 2.9 s counts as 2 and still drops, 3.0 s lets the frame
    // through. No timer ends the dropping; the first frame to arrive late enough does.
    const int64_t secs = (cast_environment()->Clock()->NowTicks() - last_memory_pressure_time_).InSeconds();
    if (secs >= kMemoryPressureDropSeconds) {
      dropping_for_memory_pressure_ = false;
    } else {
      VLOG(1) << "Dropping video frame: memory pressure.";
      return;
    }
  }

  base::TimeDelta duration_added_by_next_frame;
  // With frames in the encoder, the new one adds the gap since the last accepted frame. With none,
  // that gap could span a long pause or start from a null time, so one nominal interval is charged
  // instead, about 33 ms at 30 frames per second. A frame rate of 0 makes the quotient infinite,
  // which becomes the largest duration.
  if (frames_in_encoder_ > 0) {
    duration_added_by_next_frame = reference_time - last_enqueued_frame_reference_time_;
  } else {
    const double seconds = 1.0 / max_frame_rate();
    duration_added_by_next_frame = std::isfinite(seconds) ? base::TimeDelta::FromSecondsD(seconds)
                                                          : base::TimeDelta::Max();
  }

  if (ShouldDropNextFrame(duration_added_by_next_frame)) {
    // A round trip of 50 ms gives 4 * 50 + 75 = 275 ms; one of 100 ms gives 475 ms, which a
    // maximum of 400 ms cuts to 400.
    base::TimeDelta new_target_delay = std::min(
        current_round_trip_time() * kRoundTripsNeeded + base::TimeDelta::FromMilliseconds(kConstantTimeMs),
        max_playout_delay());
    // The delay is only ever raised here. The sender's own target does not change on this path, so
    // later drops run the callback again until the target is set.
    if (new_target_delay > target_playout_delay()) {
      VLOG(1) << "New target delay: " << new_target_delay.InMilliseconds();
      playout_delay_change_cb_.Run(new_target_delay);
    }
    // Some encoders hold frames; make them come out so the in-flight
    // accounting catches up.
    video_encoder_->EmitFrames();
    return;
  }

  // Asks for the rate that suits this frame's playout deadline: a reference time of 100.0 s with a
  // target delay of 100 ms gives 100.1 s.
  const int bitrate = static_cast<int>(congestion_control()->GetBitrate(
      reference_time + target_playout_delay(), target_playout_delay()));
  if (bitrate != last_bitrate_) {
    video_encoder_->SetBitRate(bitrate);
    last_bitrate_ = bitrate;
  }
  // Retransmissions share the wire's limit with the pictures: the encoder
  // leaves them the room they took lately, so the transport need not hold
  // pictures back (and then drop them) to keep within the limit.
  video_encoder_->SetResendShare(transport_sender()->VideoResendShare());

  // Tested after the rate update, so an empty picture still refreshes the encoder's rate but is
  // never counted as in flight.
  if (video_frame->visible_rect().IsEmpty()) {
    VLOG(1) << "Rejecting empty video frame.";
    return;
  }

  // This frame is not in the encoder yet, hence the 1 added to the count.
  MaybeRenderPerformanceMetricsOverlay(bitrate, frames_in_encoder_ + 1, last_reported_deadline_utilization_,
                                       last_reported_lossy_utilization_, video_frame.get());

  // Binding the picture keeps it alive until the result is back, when its metadata is written. The
  // bound bit rate is the one in force for this frame, even if last_bitrate_ has changed by then.
  if (video_encoder_->EncodeVideoFrame(
          video_frame, reference_time,
          base::Bind(&VideoSender::OnEncodedVideoFrame, weak_factory_.GetWeakPtr(), video_frame, bitrate))) {
    frames_in_encoder_++;
    duration_in_encoder_ += duration_added_by_next_frame;
    last_enqueued_frame_rtp_timestamp_ = rtp_timestamp;
    last_enqueued_frame_reference_time_ = reference_time;
  } else {
    VLOG(1) << "Encoder rejected a frame.  Skipping...";
  }
}

scoped_ptr<VideoFrameFactory> VideoSender::CreateVideoFrameFactory() {
  return video_encoder_ ? video_encoder_->CreateVideoFrameFactory() : nullptr;
}

int VideoSender::GetNumberOfFramesInEncoder() const { return frames_in_encoder_; }

base::TimeDelta VideoSender::GetInFlightMediaDuration() const {
  // The span from the oldest unacknowledged frame to the newest accepted one covers both sent
  // frames and those still being encoded. With reference times of 100 ms and 199 ms it is 99 ms.
  // When all sent frames are acknowledged, only the encoder's share is left.
  if (GetUnacknowledgedFrameCount() > 0) {
    const uint32_t oldest_unacked_frame_id = latest_acked_frame_id() + 1;
    return last_enqueued_frame_reference_time_ - GetRecordedReferenceTime(oldest_unacked_frame_id);
  }
  return duration_in_encoder_;
}

void VideoSender::OnAck(uint32_t frame_id) { video_encoder_->LatestFrameIdToReference(frame_id); }

void VideoSender::OnAckTimeout() {
  // The frames not acknowledged within the playout delay are given up by the
  // receiver; a picture that refers to them would stay corrupt until the
  // next periodic key frame.
  if (video_encoder_) video_encoder_->GenerateKeyFrame();
}

void VideoSender::OnEncodedVideoFrame(const scoped_refptr<VideoFrame>& video_frame, int encoder_bitrate,
                                      scoped_ptr<SenderEncodedFrame> encoded_frame) {
  // Every result lowers the count, lost pictures included; otherwise the sender would go on
  // believing that the encoder holds them.
  frames_in_encoder_--;
  if (!encoded_frame) {
    // The encoder lost this picture (and asks itself for a key frame next).
    if (frames_in_encoder_ <= 0) duration_in_encoder_ = base::TimeDelta();
    return;
  }
  // Replaces the running sum with the exact span still inside. With frames at 0, 33 and 66 ms, the
  // result for 0 leaves 66 ms and the result for 66 leaves 0.
  duration_in_encoder_ = last_enqueued_frame_reference_time_ - encoded_frame->reference_time;

  last_reported_deadline_utilization_ = encoded_frame->deadline_utilization;
  last_reported_lossy_utilization_ = encoded_frame->lossy_utilization;
  // The tighter of the two budgets counts: 0.6 is reported as 0.8, and 0.9 as 1.2, or as 1.0 for a
  // key frame. When neither was measured, the value stays negative and the metadata is left alone.
  double attenuated =
      std::max(encoded_frame->deadline_utilization, encoded_frame->lossy_utilization) /
      kEncoderUtilizationAttenuation;
  if (attenuated >= 0.0) {
    if (encoded_frame->dependency == EncodedFrame::kKey) attenuated = std::min(1.0, attenuated);
    video_frame->metadata()->SetDouble(VideoFrameMetadata::RESOURCE_UTILIZATION, attenuated);
  }
  SendEncodedFrame(encoder_bitrate, std::move(encoded_frame));
}

void VideoSender::OnMemoryPressure(base::MemoryPressureListener::MemoryPressureLevel level) {
  // This level does not lift a drop already under way; each of the other levels restarts the three
  // seconds.
  if (level == base::MemoryPressureListener::MEMORY_PRESSURE_LEVEL_NONE) return;
  VLOG(1) << "OnMemoryPressure: Dropping frames";
  dropping_for_memory_pressure_ = true;
  last_memory_pressure_time_ = cast_environment()->Clock()->NowTicks();
}

void VideoSender::OnSuspend() {}

void VideoSender::OnResume() { frames_in_encoder_ = 0; }

}  // namespace cast
}  // namespace media
