// RTCP values shared by the transport, its RTCP sessions and the frame
// senders. All fields are host order; the builder and parser do the wire.
#ifndef MEDIA_CAST_NET_RTCP_RTCP_DEFINES_H_
#define MEDIA_CAST_NET_RTCP_RTCP_DEFINES_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/callback.h"
#include "base/time/time.h"
#include "media/cast/logging/logging_defines.h"

namespace media {
namespace cast {

// Special packet ids of a missing-packets entry.
constexpr uint16_t kRtcpCastAllPacketsLost = 0xFFFF;   // every packet of the frame
constexpr uint16_t kRtcpCastLastPacket = 0xFFFE;       // the frame's last packet

// Missing packets by 8-bit frame id, as the receiver reports them.
using PacketIdSet = std::set<uint16_t>;
using MissingFramesAndPacketsMap = std::map<uint8_t, PacketIdSet>;

// The receiver's cast feedback for one stream.
struct RtcpCastMessage {
  explicit RtcpCastMessage(uint32_t ssrc = 0);
  ~RtcpCastMessage();

  uint32_t media_ssrc;
  uint32_t ack_frame_id;  // expanded to 32 bits by the RTCP session
  uint16_t target_delay_ms;
  MissingFramesAndPacketsMap missing_frames_and_packets;
};

struct RtcpSenderInfo {
  uint32_t ntp_seconds = 0;
  uint32_t ntp_fraction = 0;
  uint32_t rtp_timestamp = 0;
  uint32_t send_packet_count = 0;
  size_t send_octet_count = 0;
};

struct RtcpReportBlock {
  uint32_t remote_ssrc = 0;
  uint32_t media_ssrc = 0;
  uint8_t fraction_lost = 0;
  uint32_t cumulative_lost = 0;  // 24 bits on the wire
  uint32_t extended_high_sequence_number = 0;
  uint32_t jitter = 0;
  uint32_t last_sr = 0;
  uint32_t delay_since_last_sr = 0;
};

struct RtcpReceiverReferenceTimeReport {
  uint32_t remote_ssrc = 0;
  uint32_t ntp_seconds = 0;
  uint32_t ntp_fraction = 0;
};

// Receiver-side inputs of CastTransportSender::SendRtcpFromRtpReceiver.
struct RtcpTimeData {
  uint32_t ntp_seconds = 0;
  uint32_t ntp_fraction = 0;
  base::TimeTicks timestamp;
};

struct RtpReceiverStatistics {
  uint8_t fraction_lost = 0;
  uint32_t cumulative_lost = 0;
  uint32_t extended_high_sequence_number = 0;
  uint32_t jitter = 0;
};

// One event of the receiver's log (APP "CAST" subtype 2).
struct RtcpReceiverEventLogMessage {
  CastLoggingEvent type = UNKNOWN;
  base::TimeTicks event_timestamp;  // in the receiver's clock
  base::TimeDelta delay_delta;      // FRAME_PLAYOUT
  uint16_t packet_id = 0;           // PACKET_RECEIVED
};
using RtcpReceiverEventLogMessages = std::list<RtcpReceiverEventLogMessage>;

struct RtcpReceiverFrameLogMessage {
  explicit RtcpReceiverFrameLogMessage(uint32_t timestamp) : rtp_timestamp(timestamp) {}
  uint32_t rtp_timestamp;
  RtcpReceiverEventLogMessages event_log_messages;
};
using RtcpReceiverLogMessage = std::list<RtcpReceiverFrameLogMessage>;

// A receiver-side event to report, for SendRtcpFromRtpReceiver.
struct RtcpEvent {
  CastLoggingEvent type = UNKNOWN;
  base::TimeTicks timestamp;
  base::TimeDelta delay_delta;
  uint16_t packet_id = 0;
};
using ReceiverRtcpEvents = std::vector<std::pair<uint32_t, RtcpEvent>>;

using RtcpCastMessageCallback = base::Callback<void(const RtcpCastMessage&)>;
using RtcpRttCallback = base::Callback<void(base::TimeDelta)>;
using RtcpLogMessageCallback = base::Callback<void(const RtcpReceiverLogMessage&)>;

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_RTCP_RTCP_DEFINES_H_
