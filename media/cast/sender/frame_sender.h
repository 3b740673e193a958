// The common core of the audio and video senders: hands encoded frames to
// the transport, keeps the sent/acknowledged bookkeeping, answers receiver
// feedback (cancels acknowledged frames, kick-starts a stalled receiver),
// sends RTCP sender reports (one per frame, then every 500 ms), owns the
// stream's congestion control and decides whether one more frame would put
// too much media in flight.
//
// Lives on MAIN, owned by its audio or video sender. Timer tasks and
// transport callbacks hold weak pointers and do nothing once it is gone.
#ifndef MEDIA_CAST_SENDER_FRAME_SENDER_H_
#define MEDIA_CAST_SENDER_FRAME_SENDER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/memory/weak_ptr.h"
#include "base/time/time.h"
#include "media/cast/cast_config.h"
#include "media/cast/cast_environment.h"
#include "media/cast/net/cast_transport_sender.h"
#include "media/cast/net/rtcp/rtcp_defines.h"
#include "media/cast/sender/congestion_control.h"
#include "media/cast/sender/sender_encoded_frame.h"

namespace media {
namespace cast {

class FrameSender {
 public:
  // At most this many frames in flight (sent and unacknowledged, plus those
  // inside the encoder).
  static constexpr int kMaxUnackedFrames = 120;
  // Frames allowed beyond what the in-flight media duration implies.
  static constexpr int kBurstAllowance = 5;
  static constexpr int kMaxAggressiveReports = 100;
  static constexpr int kRtcpReportIntervalMs = 500;

  FrameSender(scoped_refptr<CastEnvironment> cast_environment, bool is_audio,
              CastTransportSender* transport_sender, int rtp_timebase, uint32_t ssrc,
              double max_frame_rate, base::TimeDelta min_playout_delay,
              base::TimeDelta max_playout_delay, CongestionControl* congestion_control);
  virtual ~FrameSender();

  int rtp_timebase() const { return rtp_timebase_; }
  base::TimeDelta target_playout_delay() const { return target_playout_delay_; }
  base::TimeDelta max_playout_delay() const { return max_playout_delay_; }
  base::TimeDelta current_round_trip_time() const { return current_round_trip_time_; }
  double max_frame_rate() const { return max_frame_rate_; }
  void set_max_frame_rate(double max_frame_rate) { max_frame_rate_ = max_frame_rate; }

  void SetTargetPlayoutDelay(base::TimeDelta new_target_playout_delay);

  // Called by the senders when an encoded frame arrives.
  void SendEncodedFrame(int requested_bitrate_before_encode, scoped_ptr<SenderEncodedFrame> encoded_frame);

  // Transport callbacks.
  void OnReceivedCastFeedback(const RtcpCastMessage& cast_feedback);
  void OnMeasuredRoundTripTime(base::TimeDelta rtt);

  // Virtual so that a test can choose which frames its sender drops.
  virtual bool ShouldDropNextFrame(base::TimeDelta frame_duration) const;
  int GetUnacknowledgedFrameCount() const;

  base::TimeTicks GetRecordedReferenceTime(uint32_t frame_id) const;
  uint32_t GetRecordedRtpTimestamp(uint32_t frame_id) const;

  uint32_t last_sent_frame_id() const { return last_sent_frame_id_; }
  uint32_t latest_acked_frame_id() const { return latest_acked_frame_id_; }
  bool has_sent_frame() const { return !last_send_time_.is_null(); }

 protected:
  CastTransportSender* transport_sender() const { return transport_sender_; }
  virtual int GetNumberOfFramesInEncoder() const = 0;
  virtual base::TimeDelta GetInFlightMediaDuration() const = 0;
  virtual void OnAck(uint32_t frame_id) = 0;
  // The receiver has not acknowledged the last frames within the playout
  // delay: they are given up. Video asks its encoder for a key frame, since
  // later frames would refer to pictures the receiver never had.
  virtual void OnAckTimeout() {}

  // The stream's transport settings from its sender configuration.
  static CastTransportRtpConfig TransportConfigFor(const StreamSenderConfig& config) {
    CastTransportRtpConfig transport_config;
    transport_config.ssrc = config.ssrc;
    transport_config.feedback_ssrc = config.receiver_ssrc;
    transport_config.rtp_payload_type = config.rtp_payload_type;
    transport_config.aes_key = config.aes_key;
    transport_config.aes_iv_mask = config.aes_iv_mask;
    return transport_config;
  }
  // The transport's feedback and round-trip callbacks, bound weakly.
  RtcpCastMessageCallback FeedbackCallback();
  RtcpRttCallback RoundTripTimeCallback();

  CongestionControl* congestion_control() { return congestion_control_.get(); }
  const scoped_refptr<CastEnvironment>& cast_environment() const { return cast_environment_; }
  // "AUDIO[ssrc] " or "VIDEO[ssrc] ", the prefix of every log line.
  std::string LogPrefix() const;

 private:
  void ScheduleNextRtcpReport();
  void SendRtcpReport(bool schedule_future_reports);
  void ScheduleNextResendCheck();
  void ResendCheck();
  void ResendForKickstart();
  void RecordLatestFrameTimestamps(uint32_t frame_id, base::TimeTicks reference_time,
                                   uint32_t rtp_timestamp);

  const scoped_refptr<CastEnvironment> cast_environment_;
  CastTransportSender* const transport_sender_;
  const uint32_t ssrc_;
  base::TimeDelta target_playout_delay_;
  base::TimeDelta min_playout_delay_;
  base::TimeDelta max_playout_delay_;
  bool send_target_playout_delay_ = false;
  double max_frame_rate_;
  int num_aggressive_rtcp_reports_sent_ = 0;
  base::TimeTicks last_send_time_;
  uint32_t last_sent_frame_id_ = 0;
  uint32_t latest_acked_frame_id_ = 0;
  // Valid once the last send time is set: an acknowledgement of an older
  // frame is not reported as one.
  uint32_t first_sent_frame_id_ = 0;
  int duplicate_ack_counter_ = 0;
  std::unique_ptr<CongestionControl> congestion_control_;
  base::TimeDelta current_round_trip_time_;
  const int rtp_timebase_;
  const bool is_audio_;
  base::TimeTicks frame_reference_times_[256];
  uint32_t frame_rtp_timestamps_[256];
  // Last member: its weak pointers die first.
  base::WeakPtrFactory<FrameSender> weak_factory_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_FRAME_SENDER_H_
