// One stream's RTCP session. Sends the stream's sender reports through the
// pacer; takes the receiver's compound packets and turns them into cast
// feedback (with the acknowledged frame id expanded to 32 bits), round-trip
// times, a de-duplicated receiver event log and a smoothed clock offset.
// Lives on the transport task runner; owned by the transport sender. Every
// datagram is untrusted: a malformed one is dropped, never trusted in part.
#ifndef MEDIA_CAST_NET_RTCP_RTCP_H_
#define MEDIA_CAST_NET_RTCP_RTCP_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <unordered_set>
#include <utility>

#include "base/memory/weak_ptr.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"
#include "media/cast/net/pacing/paced_sender.h"
#include "media/cast/net/rtcp/clock_drift_smoother.h"
#include "media/cast/net/rtcp/rtcp_builder.h"
#include "media/cast/net/rtcp/rtcp_defines.h"

namespace media {
namespace cast {

class Rtcp {
 public:
  Rtcp(const RtcpCastMessageCallback& cast_callback, const RtcpRttCallback& rtt_callback,
       const RtcpLogMessageCallback& log_callback, base::TickClock* clock, PacedPacketSender* packet_sender,
       uint32_t local_ssrc, uint32_t remote_ssrc);
  virtual ~Rtcp();
  Rtcp(const Rtcp&) = delete;
  Rtcp& operator=(const Rtcp&) = delete;

  // At least 8 bytes and a second byte of 194..210. A shorter datagram is
  // logged as an error, at most once a second.
  static bool IsRtcpPacket(const uint8_t* packet, size_t length);
  // Bytes 4-7; 0 when shorter than 8 bytes.
  static uint32_t GetSsrcOfSender(const uint8_t* rtcp_buffer, size_t length);

  // True when the packet comes from this session's remote SSRC, whether or
  // not it parsed.
  bool IncomingRtcpPacket(const uint8_t* data, size_t length);

  void SendRtcpFromRtpSender(base::TimeTicks current_time, uint32_t current_time_as_rtp_timestamp,
                             uint32_t send_packet_count, size_t send_octet_count);

  // Receiver side only.
  void SendRtcpFromRtpReceiver(const RtcpTimeData& time_data, const RtcpCastMessage* cast_message,
                               base::TimeDelta target_delay, const ReceiverRtcpEvents* rtcp_events,
                               const RtpReceiverStatistics* rtp_receiver_statistics);

  base::TimeDelta current_round_trip_time() const { return current_round_trip_time_; }
  // Local clock minus the remote clock, smoothed.
  base::TimeDelta clock_offset_estimate() const { return local_clock_ahead_by_.Current(); }
  uint32_t local_ssrc() const { return local_ssrc_; }
  uint32_t remote_ssrc() const { return remote_ssrc_; }

  // Expands an 8-bit acknowledged frame id against the last one (a window of
  // -128..+127 around it) and moves the last one forward.
  uint32_t ExpandFrameId(uint8_t frame_id_8bit);

 private:
  void OnReceivedNtp(uint32_t ntp_seconds, uint32_t ntp_fraction);
  void OnReceivedDelaySinceLastReport(uint32_t last_report, uint32_t delay_since_last_report);
  // Removes events already delivered; true when any are left.
  bool DedupeReceiverLog(RtcpReceiverLogMessage* receiver_log);
  void SaveLastSentNtpTime(const base::TimeTicks& now, uint32_t last_ntp_seconds, uint32_t last_ntp_fraction);

  const RtcpCastMessageCallback cast_callback_;
  const RtcpRttCallback rtt_callback_;
  const RtcpLogMessageCallback log_callback_;
  base::TickClock* const clock_;  // not owned
  RtcpBuilder rtcp_builder_;
  PacedPacketSender* const packet_sender_;  // not owned
  const uint32_t local_ssrc_;
  const uint32_t remote_ssrc_;

  // Sent reports of the last 10 s by the middle 32 bits of their NTP time,
  // for round-trip measurement.
  std::map<uint32_t, base::TimeTicks> last_reports_sent_map_;
  std::deque<std::pair<uint32_t, base::TimeTicks>> last_reports_sent_queue_;

  uint32_t last_report_truncated_ntp_;
  base::TimeTicks time_last_report_received_;
  ClockDriftSmoother local_clock_ahead_by_;
  uint32_t lip_sync_rtp_timestamp_;
  uint64_t lip_sync_ntp_timestamp_;
  base::TimeDelta current_round_trip_time_;
  // Only moves forward.
  base::TimeTicks largest_seen_timestamp_;
  uint32_t last_acked_frame_id_;

  // (event key, event time) pairs already delivered, the newest 512.
  struct PairHash {
    size_t operator()(const std::pair<uint64_t, base::TimeTicks>& p) const {
      return std::hash<uint64_t>()(p.first) ^ (std::hash<int64_t>()(p.second.ToInternalValue()) << 1);
    }
  };
  std::unordered_set<std::pair<uint64_t, base::TimeTicks>, PairHash> receiver_event_key_set_;
  std::deque<std::pair<uint64_t, base::TimeTicks>> receiver_event_key_queue_;

  // A callback may destroy this session (its owner tearing down); nothing
  // touches it after a callback that did.
  base::WeakPtrFactory<Rtcp> weak_factory_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_RTCP_RTCP_H_
