// The event records of the streaming sender: what happened to a frame or a
// packet, when, and on which side.
#ifndef MEDIA_CAST_LOGGING_LOGGING_DEFINES_H_
#define MEDIA_CAST_LOGGING_LOGGING_DEFINES_H_

#include <cstddef>
#include <cstdint>

#include "base/time/time.h"

namespace media {
namespace cast {

// Frame ids are 32-bit; this one means "not known".
constexpr uint32_t kFrameIdUnknown = 0xFFFFFFFF;

enum CastLoggingEvent : int {
  UNKNOWN = 0,
  // Sender side.
  FRAME_CAPTURE_BEGIN = 1,
  FRAME_CAPTURE_END = 2,
  FRAME_ENCODED = 3,
  FRAME_ACK_RECEIVED = 4,
  // Receiver side.
  FRAME_ACK_SENT = 5,
  FRAME_DECODED = 6,
  FRAME_PLAYOUT = 7,
  // Sender side.
  PACKET_SENT_TO_NETWORK = 8,
  PACKET_RETRANSMITTED = 9,
  PACKET_RTX_REJECTED = 10,
  // Receiver side.
  PACKET_RECEIVED = 11,
};
constexpr int kNumOfLoggingEvents = PACKET_RECEIVED + 1;

enum EventMediaType : int {
  AUDIO_EVENT = 0,
  VIDEO_EVENT = 1,
  UNKNOWN_EVENT = 2,
};

// "CAPTURE_BEGIN"-style names for log lines; "" for an unknown number.
const char* CastLoggingToString(CastLoggingEvent event);

struct FrameEvent {
  uint32_t rtp_timestamp = 0;
  uint32_t frame_id = kFrameIdUnknown;
  // Only for FRAME_CAPTURE_END of video.
  int width = 0;
  int height = 0;
  // Only for FRAME_ENCODED.
  size_t size = 0;
  base::TimeTicks timestamp;
  CastLoggingEvent type = UNKNOWN;
  EventMediaType media_type = UNKNOWN_EVENT;
  // Only for FRAME_PLAYOUT: positive when the frame was late.
  base::TimeDelta delay_delta;
  // Only for FRAME_ENCODED.
  bool key_frame = false;
  int target_bitrate = 0;
  // Negative when not measured.
  double encoder_cpu_utilization = -1.0;
  double idealized_bitrate_utilization = -1.0;
};

struct PacketEvent {
  uint32_t rtp_timestamp = 0;
  uint32_t frame_id = kFrameIdUnknown;
  uint16_t max_packet_id = 0;
  uint16_t packet_id = 0;
  size_t size = 0;
  base::TimeTicks timestamp;
  CastLoggingEvent type = UNKNOWN;
  EventMediaType media_type = UNKNOWN_EVENT;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_LOGGING_LOGGING_DEFINES_H_
