/*
 * Moves encoded frames to the transport and keeps the send and acknowledgement state that later
 * decisions rest on. The first frame sent sets the starting state and begins a resend check that
 * reposts itself for as long as the object lives. Feedback from the receiver then advances the
 * acknowledged id, feeds the congestion control and releases frames from the transport. A null
 * last send time means that nothing has been sent, so feedback arriving that early updates the
 * round trip and report schedule but goes no further. Frame ids are 32-bit and may wrap, hence
 * order is judged by the sign of their difference.
 */
#include "media/cast/sender/frame_sender.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "base/bind.h"
#include "base/logging.h"
#include "base/strings/stringprintf.h"
#include "base/trace_event/trace_event.h"
#include "media/cast/sender/internal/rtp_time.h"

namespace media {
namespace cast {

namespace {

const char kFile[] = "../../media/cast/sender/frame_sender";

tracked_objects::Location Here(const char* function) {
  return tracked_objects::Location(function, kFile, 0, nullptr);
}


}  // namespace

// Takes ownership of `congestion_control`, while the transport stays a borrowed pointer. A zero
// minimum delay is replaced by the maximum, which leaves a single possible target: with 0 and 400
// ms both limits become 400 ms.
FrameSender::FrameSender(scoped_refptr<CastEnvironment> cast_environment, bool is_audio,
                         CastTransportSender* transport_sender, int rtp_timebase, uint32_t ssrc,
                         double max_frame_rate, base::TimeDelta min_playout_delay,
                         base::TimeDelta max_playout_delay, CongestionControl* congestion_control)
    : cast_environment_(std::move(cast_environment)),
      transport_sender_(transport_sender),
      ssrc_(ssrc),
      min_playout_delay_(min_playout_delay.is_zero() ? max_playout_delay : min_playout_delay),
      max_playout_delay_(max_playout_delay),
      max_frame_rate_(max_frame_rate),
      congestion_control_(congestion_control),
      rtp_timebase_(rtp_timebase),
      is_audio_(is_audio),
      weak_factory_(this) {
  // The RTP array holds plain integers and would otherwise start with indeterminate values; the
  // reference times have a constructor of their own.
  std::memset(frame_rtp_timestamps_, 0, sizeof(frame_rtp_timestamps_));
  // Needs the congestion control already in place, because the delay is passed on to it. The
  // announce flag is still false here, so the early return for an unchanged value cannot be taken.
  SetTargetPlayoutDelay(min_playout_delay_);
  // A new sender starts at the minimum without announcing it.
  send_target_playout_delay_ = false;
}

FrameSender::~FrameSender() { weak_factory_.InvalidateWeakPtrs(); }

std::string FrameSender::LogPrefix() const {
  return base::StringPrintf("%s[%u] ", is_audio_ ? "AUDIO" : "VIDEO", ssrc_);
}

// Each call starts a chain, since the posted report schedules its successor. Only one chain
// begins: both callers act just when the aggressive report counter goes from below its limit to
// the limit.
void FrameSender::ScheduleNextRtcpReport() {
  cast_environment_->PostDelayedTask(
      CastEnvironment::MAIN, Here("ScheduleNextRtcpReport"),
      base::Bind(&FrameSender::SendRtcpReport, weak_factory_.GetWeakPtr(), true),
      base::TimeDelta::FromMilliseconds(kRtcpReportIntervalMs));
}

// Pairs the current time with an RTP time extrapolated from the last sent frame: its recorded
// timestamp plus the time since its reference time, in RTP units. At a timebase of 90000, 20 ms
// adds 1800. That frame's timestamps must therefore be recorded before a report goes out. The
// unsigned sum wraps as RTP timestamps do.
void FrameSender::SendRtcpReport(bool schedule_future_reports) {
  const base::TimeTicks now = cast_environment_->Clock()->NowTicks();
  const base::TimeDelta since_reference = now - GetRecordedReferenceTime(last_sent_frame_id_);
  const uint32_t now_as_rtp = GetRecordedRtpTimestamp(last_sent_frame_id_) +
                              static_cast<uint32_t>(internal::ToRtpUnits(since_reference, rtp_timebase_));
  transport_sender_->SendSenderReport(ssrc_, now, now_as_rtp);
  if (schedule_future_reports) ScheduleNextRtcpReport();
}

void FrameSender::OnMeasuredRoundTripTime(base::TimeDelta rtt) { current_round_trip_time_ = rtt; }

RtcpCastMessageCallback FrameSender::FeedbackCallback() {
  return base::Bind(&FrameSender::OnReceivedCastFeedback, weak_factory_.GetWeakPtr());
}

RtcpRttCallback FrameSender::RoundTripTimeCallback() {
  return base::Bind(&FrameSender::OnMeasuredRoundTripTime, weak_factory_.GetWeakPtr());
}

// The unchanged test looks at the request before it is clamped. With a maximum of 400 ms, repeated
// requests for 800 ms pass it each time and set 400 ms again. The maximum is applied last, so it
// wins if the two limits conflict.
void FrameSender::SetTargetPlayoutDelay(base::TimeDelta new_target_playout_delay) {
  if (send_target_playout_delay_ && target_playout_delay_ == new_target_playout_delay) return;
  new_target_playout_delay = std::max(new_target_playout_delay, min_playout_delay_);
  new_target_playout_delay = std::min(new_target_playout_delay, max_playout_delay_);
  VLOG(2) << LogPrefix() << "Target playout delay changing from "
          << target_playout_delay_.InMilliseconds() << " ms to "
          << new_target_playout_delay.InMilliseconds() << " ms.";
  target_playout_delay_ = new_target_playout_delay;
  send_target_playout_delay_ = true;
  congestion_control_->UpdateTargetPlayoutDelay(target_playout_delay_);
}

// Aims at the moment the last send becomes one target delay old: sent at 1000 ms with a 400 ms
// target, a call at 1100 ms waits 300 ms. An overdue check would give a zero or negative wait, so
// 1 ms is the floor.
void FrameSender::ScheduleNextResendCheck() {
  base::TimeDelta time_to_next =
      last_send_time_ + target_playout_delay_ - cast_environment_->Clock()->NowTicks();
  if (time_to_next < base::TimeDelta::FromMilliseconds(1)) time_to_next = base::TimeDelta::FromMilliseconds(1);
  cast_environment_->PostDelayedTask(CastEnvironment::MAIN, Here("ScheduleNextResendCheck"),
                                     base::Bind(&FrameSender::ResendCheck, weak_factory_.GetWeakPtr()),
                                     time_to_next);
}

void FrameSender::ResendCheck() {
  const base::TimeDelta since_last_send = cast_environment_->Clock()->NowTicks() - last_send_time_;
  // The comparison is strict, so a check that runs exactly at the deadline does nothing and tries
  // again 1 ms later.
  if (since_last_send > target_playout_delay_ && latest_acked_frame_id_ != last_sent_frame_id_) {
    VLOG(1) << LogPrefix() << "ACK timeout; last acked frame: " << latest_acked_frame_id_;
    OnAckTimeout();
    ResendForKickstart();
  }
  ScheduleNextResendCheck();
}

void FrameSender::ResendForKickstart() {
  VLOG(1) << LogPrefix() << "Resending last packet of frame " << last_sent_frame_id_
          << " to kick-start.";
  // Restarting the send time gives the receiver another full target delay before the next timeout.
  last_send_time_ = cast_environment_->Clock()->NowTicks();
  transport_sender_->ResendFrameForKickstart(ssrc_, last_sent_frame_id_);
}

// The arrays act as rings of 256 slots indexed by the low byte of the id, so frame 300 overwrites
// slot 44, last used by frame 44. Lookups do not check the id: asking for a frame 256 or more
// behind the newest returns a later frame's values.
void FrameSender::RecordLatestFrameTimestamps(uint32_t frame_id, base::TimeTicks reference_time,
                                              uint32_t rtp_timestamp) {
  frame_reference_times_[frame_id & 0xff] = reference_time;
  frame_rtp_timestamps_[frame_id & 0xff] = rtp_timestamp;
}

base::TimeTicks FrameSender::GetRecordedReferenceTime(uint32_t frame_id) const {
  return frame_reference_times_[frame_id & 0xff];
}

uint32_t FrameSender::GetRecordedRtpTimestamp(uint32_t frame_id) const {
  return frame_rtp_timestamps_[frame_id & 0xff];
}

// The subtraction stays right across a wrap: last sent 2 and last acknowledged 0xFFFFFFFF give 3.
int FrameSender::GetUnacknowledgedFrameCount() const {
  return static_cast<int32_t>(last_sent_frame_id_ - latest_acked_frame_id_);
}

void FrameSender::SendEncodedFrame(int requested_bitrate_before_encode,
                                   scoped_ptr<SenderEncodedFrame> encoded_frame) {
  VLOG(2) << LogPrefix() << "About to send another frame: last_sent=" << last_sent_frame_id_
          << ", latest_acked=" << latest_acked_frame_id_;
  const uint32_t frame_id = encoded_frame->frame_id;
  // Must be read before the send time is set on the next line, which ends the null state.
  const bool is_first_frame_to_be_sent = last_send_time_.is_null();
  last_send_time_ = cast_environment_->Clock()->NowTicks();
  last_sent_frame_id_ = frame_id;
  // If the first id is 0, the id before it wraps to 0xFFFFFFFF and the unacknowledged count still
  // comes out as 1.
  if (is_first_frame_to_be_sent) {
    // The receiver starts out caught up.
    latest_acked_frame_id_ = frame_id - 1;
    first_sent_frame_id_ = frame_id;
    ScheduleNextResendCheck();
  }
  const bool is_key = encoded_frame->dependency == EncodedFrame::kKey;
  if (!is_audio_ && is_key) VLOG(1) << LogPrefix() << "Sending encoded key frame, id=" << frame_id;

  cast_environment_->Logging()->InsertEncodedFrameEvent(
      last_send_time_, FRAME_ENCODED, is_audio_ ? AUDIO_EVENT : VIDEO_EVENT,
      encoded_frame->rtp_timestamp, frame_id, static_cast<int>(encoded_frame->data.size()), is_key,
      requested_bitrate_before_encode, encoded_frame->deadline_utilization,
      encoded_frame->lossy_utilization);

  // Has to precede the report below, which looks up the timestamps of the frame just made the last
  // sent one.
  RecordLatestFrameTimestamps(frame_id, encoded_frame->reference_time, encoded_frame->rtp_timestamp);
  if (!is_audio_) {
    TRACE_EVENT_INSTANT1("cast_perf_test", "VideoFrameEncoded", TRACE_EVENT_SCOPE_THREAD, "rtp_timestamp",
                         encoded_frame->rtp_timestamp);
  }

  // Until the limit is reached, each frame brings its own report. The 100th one also starts the
  // timed reports, unless a round-trip time did so earlier.
  if (num_aggressive_rtcp_reports_sent_ < kMaxAggressiveReports) {
    ++num_aggressive_rtcp_reports_sent_;
    const bool is_last_aggressive_report = num_aggressive_rtcp_reports_sent_ == kMaxAggressiveReports;
    if (is_last_aggressive_report) VLOG(1) << LogPrefix() << "Sending last aggressive report.";
    SendRtcpReport(is_last_aggressive_report);
  }

  congestion_control_->SendFrameToTransport(frame_id, encoded_frame->data.size() * 8, last_send_time_);

  // The flag is not cleared again after construction, so once a delay has been set every later
  // frame carries it. The field must be filled in before the frame is handed over.
  if (send_target_playout_delay_) {
    encoded_frame->new_playout_delay_ms =
        static_cast<uint16_t>(target_playout_delay_.InMilliseconds());
  }
  transport_sender_->InsertFrame(ssrc_, *encoded_frame);
}

void FrameSender::OnReceivedCastFeedback(const RtcpCastMessage& cast_feedback) {
  // Zero means that no round trip has been measured yet.
  const bool have_valid_rtt = current_round_trip_time_ > base::TimeDelta();
  if (have_valid_rtt) {
    congestion_control_->UpdateRtt(current_round_trip_time_);
    // With a round-trip time the receiver is talking to us: periodic reports
    // suffice.
    if (num_aggressive_rtcp_reports_sent_ < kMaxAggressiveReports) {
      VLOG(1) << LogPrefix() << "No longer a need to send reports aggressively (sent "
              << num_aggressive_rtcp_reports_sent_ << ").";
      num_aggressive_rtcp_reports_sent_ = kMaxAggressiveReports;
      ScheduleNextRtcpReport();
    }
  }

  if (last_send_time_.is_null()) return;  // nothing sent yet

  const uint32_t acked = cast_feedback.ack_frame_id;
  // A receiver cannot have a frame that was never sent: an acknowledgement
  // past the last frame sent (the RTCP session expands an 8-bit id up to 127
  // frames ahead) would cancel frames before they exist and skew the
  // congestion control, so it is not believed.
  if (static_cast<int32_t>(acked - last_sent_frame_id_) > 0) {
    VLOG(1) << LogPrefix() << "Ignoring ACK for frame " << acked << ", never sent (last sent "
            << last_sent_frame_id_ << ").";
    return;
  }
  // The duplicate test relies on the latest acknowledged id not having been advanced yet, so the
  // first acknowledgement of a new frame resets the counter. Repeats raise it to 1, 2, 3 and so
  // on, and a kick-start follows at 2, 5 and 8. When all frames sent are acknowledged, repeats are
  // normal and do not count.
  if (cast_feedback.missing_frames_and_packets.empty()) {
    OnAck(acked);
    const int previous = duplicate_ack_counter_;
    if (latest_acked_frame_id_ == acked && latest_acked_frame_id_ != last_sent_frame_id_) {
      ++duplicate_ack_counter_;
    } else {
      duplicate_ack_counter_ = 0;
    }
    if (previous >= 1 && duplicate_ack_counter_ % 3 == 2) {
      VLOG(1) << LogPrefix() << "Received duplicate ACK for frame " << latest_acked_frame_id_;
      ResendForKickstart();
    }
  } else {
    // A NACK between two ACKs breaks a run of duplicates; the transport
    // retransmits what is missing.
    duplicate_ack_counter_ = 0;
  }

  const base::TimeTicks now = cast_environment_->Clock()->NowTicks();
  // Reached for feedback with missing packets too, since the frame id in it still acknowledges
  // what came before.
  congestion_control_->AckFrame(acked, now);
  // Until its first frame is complete a receiver acknowledges the frame
  // before it, which was never sent: nothing was acknowledged, and there is
  // no RTP timestamp to report.
  if (static_cast<int32_t>(acked - first_sent_frame_id_) >= 0) {
    cast_environment_->Logging()->InsertFrameEvent(now, FRAME_ACK_RECEIVED,
                                                   is_audio_ ? AUDIO_EVENT : VIDEO_EVENT,
                                                   GetRecordedRtpTimestamp(acked), acked);
  }

  const bool is_acked_out_of_order = static_cast<int32_t>(acked - latest_acked_frame_id_) < 0;
  VLOG(2) << LogPrefix() << "Received ACK" << (is_acked_out_of_order ? " out-of-order" : "")
          << " for frame " << acked;
  // Besides keeping the acknowledged id from moving back, this return protects the loop below:
  // counting up from 9 to reach 7 would run through nearly the whole 32-bit range.
  if (is_acked_out_of_order) return;

  std::vector<uint32_t> cancel;
  // Collects the newly acknowledged ids: going from 4 to 7 cancels 5, 6 and 7. A repeated
  // acknowledgement leaves the list empty.
  for (uint32_t id = latest_acked_frame_id_; id != acked;) {
    ++id;
    cancel.push_back(id);
  }
  transport_sender_->CancelSendingFrames(ssrc_, cancel);
  latest_acked_frame_id_ = acked;
}

// Applies three limits in turn: a fixed number of frames, a number that fits the media duration in
// flight, and that duration itself. Frames still in the encoder count towards the first two.
bool FrameSender::ShouldDropNextFrame(base::TimeDelta frame_duration) const {
  const int frames_in_flight = GetUnacknowledgedFrameCount() + GetNumberOfFramesInEncoder();
  if (frames_in_flight >= kMaxUnackedFrames) {
    VLOG(1) << LogPrefix() << "Dropping: Too many frames would be in-flight.";
    return true;
  }
  const base::TimeDelta duration_in_flight = GetInFlightMediaDuration();
  // At 30 frames per second, 0.2 s in flight implies 6 frames; with the allowance of 5, the next
  // frame is dropped once 11 are in flight. The allowance also lets the first frames through while
  // the duration is still near zero.
  const double max_frames_in_flight = max_frame_rate_ * duration_in_flight.InSecondsF();
  if (frames_in_flight >= max_frames_in_flight + kBurstAllowance) {
    VLOG(1) << LogPrefix() << "Dropping: Burst threshold would be exceeded.";
    return true;
  }
  // With a 400 ms target and an 80 ms round trip, 440 ms are allowed. A 33 ms frame fits on top of
  // 400 ms in flight (433) but not on top of 410 ms (443); an exact match passes.
  const base::TimeDelta allowed_in_flight =
      target_playout_delay_ +
      base::TimeDelta::FromMicroseconds(current_round_trip_time_.InMicroseconds() / 2);
  // The percentage serves the log alone. A zero allowance is reported as the largest value to
  // avoid dividing by zero.
  if (VLOG_IS_ON(1)) {
    const int64_t percent =
        allowed_in_flight > base::TimeDelta()
            ? 100 * (duration_in_flight + frame_duration).InMicroseconds() / allowed_in_flight.InMicroseconds()
            : std::numeric_limits<int64_t>::max();
    if (percent > 50)
      VLOG(1) << LogPrefix() << duration_in_flight.InMicroseconds()
                             << " usec in-flight + " << frame_duration.InMicroseconds()
                             << " usec for next frame --> " << percent << "% of allowed in-flight.";
  }
  if (duration_in_flight + frame_duration > allowed_in_flight) {
    VLOG(1) << LogPrefix() << "Dropping: In-flight duration would be too high.";
    return true;
  }
  return false;
}

}  // namespace cast
}  // namespace media
