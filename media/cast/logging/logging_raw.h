#ifndef MEDIA_CAST_LOGGING_LOGGING_RAW_H_
#define MEDIA_CAST_LOGGING_LOGGING_RAW_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/time/time.h"
#include "media/cast/logging/logging_defines.h"
#include "media/cast/logging/raw_event_subscriber.h"

namespace media {
namespace cast {

// Builds one event per insert and hands it at once to every subscriber, in
// registration order. Lives on its owner's thread; keeps no events itself.
class LoggingRaw {
 public:
  LoggingRaw();
  ~LoggingRaw();
  LoggingRaw(const LoggingRaw&) = delete;
  LoggingRaw& operator=(const LoggingRaw&) = delete;

  void InsertFrameEvent(const base::TimeTicks& time_of_event, CastLoggingEvent event,
                        EventMediaType event_media_type, uint32_t rtp_timestamp, uint32_t frame_id);
  // FRAME_CAPTURE_END of a video frame with its size.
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

  // Not owned. A subscriber added twice is called twice.
  void AddSubscriber(RawEventSubscriber* subscriber);
  // Removes every occurrence.
  void RemoveSubscriber(RawEventSubscriber* subscriber);

 private:
  void Dispatch(const FrameEvent& event);
  void Dispatch(const PacketEvent& event);

  std::vector<RawEventSubscriber*> subscribers_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_LOGGING_LOGGING_RAW_H_
