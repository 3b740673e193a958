/*
 * Hands events and subscriber changes to raw_, adding no lock or queue of its own. Most methods
 * pass their arguments through unchanged. InsertSinglePacketEvent is the exception: it first
 * parses the ids and the timestamp out of serialized packet bytes, then takes the same path as
 * InsertPacketEvent.
 */
#include "media/cast/logging/logging_impl.h"

namespace media {
namespace cast {

namespace {
// The cast header's last fixed field ends here: 12 bytes of RTP header, then
// flags, frame id, packet id (14-15) and max packet id (16-17).
constexpr size_t kMinLoggablePacketSize = 18;

// Builds the value byte by byte, so neither host byte order nor alignment matters. Each byte is
// widened to uint32_t before the shift, because 0x80 or more shifted by 24 would not fit a signed
// int. The bytes 00 01 5F 90 give 90000. The caller must make sure that four bytes are readable.
uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Promotion to int is enough here, as the largest shifted value is 0xFF00; the bytes 01 02 give
// 258.
uint16_t ReadBigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
}  // namespace

LoggingImpl::LoggingImpl() = default;
LoggingImpl::~LoggingImpl() = default;

void LoggingImpl::InsertFrameEvent(const base::TimeTicks& time_of_event, CastLoggingEvent event,
                                   EventMediaType event_media_type, uint32_t rtp_timestamp,
                                   uint32_t frame_id) {
  raw_.InsertFrameEvent(time_of_event, event, event_media_type, rtp_timestamp, frame_id);
}

// Takes no event, media type or frame id, so the caller cannot choose them for a capture event.
void LoggingImpl::InsertCapturedVideoFrameEvent(const base::TimeTicks& time_of_event,
                                                uint32_t rtp_timestamp, int width, int height) {
  raw_.InsertCapturedVideoFrameEvent(time_of_event, rtp_timestamp, width, height);
}

// The size arrives as an int while FrameEvent::size is a size_t, so callers should pass a value
// that is not negative.
void LoggingImpl::InsertEncodedFrameEvent(const base::TimeTicks& time_of_event,
                                          CastLoggingEvent event, EventMediaType event_media_type,
                                          uint32_t rtp_timestamp, uint32_t frame_id,
                                          int encoded_size, bool key_frame, int target_bitrate,
                                          double encoder_cpu_utilization,
                                          double idealized_bitrate_utilization) {
  raw_.InsertEncodedFrameEvent(time_of_event, event, event_media_type, rtp_timestamp, frame_id,
                               encoded_size, key_frame, target_bitrate, encoder_cpu_utilization,
                               idealized_bitrate_utilization);
}

void LoggingImpl::InsertFrameEventWithDelay(const base::TimeTicks& time_of_event,
                                            CastLoggingEvent event,
                                            EventMediaType event_media_type,
                                            uint32_t rtp_timestamp, uint32_t frame_id,
                                            base::TimeDelta delay) {
  raw_.InsertFrameEventWithDelay(time_of_event, event, event_media_type, rtp_timestamp, frame_id,
                                 delay);
}

void LoggingImpl::InsertPacketEvent(const base::TimeTicks& time_of_event, CastLoggingEvent event,
                                    EventMediaType event_media_type, uint32_t rtp_timestamp,
                                    uint32_t frame_id, uint16_t packet_id, uint16_t max_packet_id,
                                    size_t size) {
  raw_.InsertPacketEvent(time_of_event, event, event_media_type, rtp_timestamp, frame_id,
                         packet_id, max_packet_id, size);
}

void LoggingImpl::InsertSinglePacketEvent(const base::TimeTicks& time_of_event,
                                          CastLoggingEvent event, EventMediaType event_media_type,
                                          const uint8_t* packet, size_t length) {
  // The furthest read below covers bytes 16 and 17, so 18 bytes are the least that will do: a
  // packet of 17 is dropped silently. The null test comes into play for an empty vector too, whose
  // data() may be null.
  if (!packet || length < kMinLoggablePacketSize) return;
  // The frame id in the packet is not read, so the event carries kFrameIdUnknown. Bytes 14 to 17
  // holding 00 02 00 05 are logged as packet 2 with a maximum of 5. The size is that of the whole
  // packet, header included.
  raw_.InsertPacketEvent(time_of_event, event, event_media_type, ReadBigEndian32(packet + 4),
                         kFrameIdUnknown, ReadBigEndian16(packet + 14), ReadBigEndian16(packet + 16),
                         length);
}

// The pointer goes straight to raw_; this class itself neither keeps nor deletes it.
void LoggingImpl::AddRawEventSubscriber(RawEventSubscriber* subscriber) {
  raw_.AddSubscriber(subscriber);
}

void LoggingImpl::RemoveRawEventSubscriber(RawEventSubscriber* subscriber) {
  raw_.RemoveSubscriber(subscriber);
}

}  // namespace cast
}  // namespace media
