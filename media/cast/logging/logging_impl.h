#ifndef MEDIA_CAST_LOGGING_LOGGING_IMPL_H_
#define MEDIA_CAST_LOGGING_LOGGING_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/time/time.h"
#include "media/cast/logging/logging_defines.h"
#include "media/cast/logging/logging_raw.h"

namespace media {
namespace cast {

// The event logger of a cast environment or of the transport. Used on its
// owner's thread only (MAIN for the environment's); not thread-safe.
class LoggingImpl {
 public:
  LoggingImpl();
  ~LoggingImpl();
  LoggingImpl(const LoggingImpl&) = delete;
  LoggingImpl& operator=(const LoggingImpl&) = delete;

  void InsertFrameEvent(const base::TimeTicks& time_of_event, CastLoggingEvent event,
                        EventMediaType event_media_type, uint32_t rtp_timestamp, uint32_t frame_id);
  void InsertCapturedVideoFrameEvent(const base::TimeTicks& time_of_event, uint32_t rtp_timestamp,
                                     int width, int height);
  void InsertEncodedFrameEvent(const base::TimeTicks& time_of_event, CastLoggingEvent event,
                               EventMediaType event_media_type, uint32_t rtp_timestamp,
                               uint32_t frame_id, int encoded_size, bool key_frame,
                               int target_bitrate, double encoder_cpu_utilization,
                               double idealized_bitrate_utilization);
  void InsertFrameEventWithDelay(const base::TimeTicks& time_of_event, CastLoggingEvent event,
                                 EventMediaType event_media_type, uint32_t rtp_timestamp,
                                 uint32_t frame_id, base::TimeDelta delay);
  void InsertPacketEvent(const base::TimeTicks& time_of_event, CastLoggingEvent event,
                         EventMediaType event_media_type, uint32_t rtp_timestamp,
                         uint32_t frame_id, uint16_t packet_id, uint16_t max_packet_id,
                         size_t size);
  // Reads the RTP timestamp (bytes 4-7), packet id (14-15) and max packet id
  // (16-17) of a cast RTP packet. A packet too short to hold them is not
  // logged.
  void InsertSinglePacketEvent(const base::TimeTicks& time_of_event, CastLoggingEvent event,
                               EventMediaType event_media_type, const uint8_t* packet,
                               size_t length);
  void InsertSinglePacketEvent(const base::TimeTicks& time_of_event, CastLoggingEvent event,
                               EventMediaType event_media_type,
                               const std::vector<uint8_t>& packet) {
    InsertSinglePacketEvent(time_of_event, event, event_media_type, packet.data(), packet.size());
  }

  void AddRawEventSubscriber(RawEventSubscriber* subscriber);
  void RemoveRawEventSubscriber(RawEventSubscriber* subscriber);

 private:
  LoggingRaw raw_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_LOGGING_LOGGING_IMPL_H_
