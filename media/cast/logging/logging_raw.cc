/*
 * Each insert method fills a stack event from its arguments and passes it to the Dispatch overload
 * for its type, which runs through subscribers_ before the insert returns. Fields that an insert
 * has no argument for keep the defaults of the event struct. The event dies with the insert call,
 * so a subscriber that wants to keep it has to copy it.
 */
#include "media/cast/logging/logging_raw.h"

#include <algorithm>

namespace media {
namespace cast {

LoggingRaw::LoggingRaw() = default;
LoggingRaw::~LoggingRaw() = default;

void LoggingRaw::InsertFrameEvent(const base::TimeTicks& time_of_event, CastLoggingEvent event,
                                  EventMediaType event_media_type, uint32_t rtp_timestamp,
                                  uint32_t frame_id) {
  FrameEvent e;
  e.timestamp = time_of_event;
  e.type = event;
  e.media_type = event_media_type;
  e.rtp_timestamp = rtp_timestamp;
  e.frame_id = frame_id;
  Dispatch(e);
}

// The type and media type are fixed here. No frame id is passed in, so frame_id keeps its default
// and a subscriber has to match the event to its frame by rtp_timestamp.
void LoggingRaw::InsertCapturedVideoFrameEvent(const base::TimeTicks& time_of_event,
                                               uint32_t rtp_timestamp, int width, int height) {
  FrameEvent e;
  e.timestamp = time_of_event;
  e.type = FRAME_CAPTURE_END;
  e.media_type = VIDEO_EVENT;
  e.rtp_timestamp = rtp_timestamp;
  e.width = width;
  e.height = height;
  Dispatch(e);
}

void LoggingRaw::InsertEncodedFrameEvent(const base::TimeTicks& time_of_event,
                                         CastLoggingEvent event, EventMediaType event_media_type,
                                         uint32_t rtp_timestamp, uint32_t frame_id,
                                         int encoded_size, bool key_frame, int target_bitrate,
                                         double encoder_cpu_utilization,
                                         double idealized_bitrate_utilization) {
  FrameEvent e;
  e.timestamp = time_of_event;
  e.type = event;
  e.media_type = event_media_type;
  e.rtp_timestamp = rtp_timestamp;
  e.frame_id = frame_id;
  // A zero or negative size becomes 0. Casting -1 straight to size_t would give a huge number,
  // which would ruin a subscriber's byte totals.
  e.size = encoded_size > 0 ? static_cast<size_t>(encoded_size) : 0;
  e.key_frame = key_frame;
  e.target_bitrate = target_bitrate;
  e.encoder_cpu_utilization = encoder_cpu_utilization;
  e.idealized_bitrate_utilization = idealized_bitrate_utilization;
  Dispatch(e);
}

void LoggingRaw::InsertFrameEventWithDelay(const base::TimeTicks& time_of_event,
                                           CastLoggingEvent event,
                                           EventMediaType event_media_type,
                                           uint32_t rtp_timestamp, uint32_t frame_id,
                                           base::TimeDelta delay) {
  FrameEvent e;
  e.timestamp = time_of_event;
  e.type = event;
  e.media_type = event_media_type;
  e.rtp_timestamp = rtp_timestamp;
  e.frame_id = frame_id;
  // The sign is passed on unchanged; StatsEventSubscriber counts a playout as late only when this
  // is above zero.
  e.delay_delta = delay;
  Dispatch(e);
}

void LoggingRaw::InsertPacketEvent(const base::TimeTicks& time_of_event, CastLoggingEvent event,
                                   EventMediaType event_media_type, uint32_t rtp_timestamp,
                                   uint32_t frame_id, uint16_t packet_id, uint16_t max_packet_id,
                                   size_t size) {
  PacketEvent e;
  e.timestamp = time_of_event;
  e.type = event;
  e.media_type = event_media_type;
  e.rtp_timestamp = rtp_timestamp;
  e.frame_id = frame_id;
  e.packet_id = packet_id;
  e.max_packet_id = max_packet_id;
  e.size = size;
  // The argument type picks the overload, so a PacketEvent reaches OnReceivePacketEvent only.
  Dispatch(e);
}

// The pointer must be non-null and stay valid until it is removed, because Dispatch calls through
// it unchecked.
void LoggingRaw::AddSubscriber(RawEventSubscriber* subscriber) {
  subscribers_.push_back(subscriber);
}

void LoggingRaw::RemoveSubscriber(RawEventSubscriber* subscriber) {
  // std::remove moves the kept pointers forward in their order and erase cuts off the tail:
  // removing a from [a, b, a] leaves [b]. An unknown pointer changes nothing.
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscriber),
                     subscribers_.end());
}

// Index-based walks: a subscriber that adds another during a call does not
// invalidate the iteration.
void LoggingRaw::Dispatch(const FrameEvent& event) {
  // The size is read again on each pass, so a subscriber added during the loop also receives this
  // event.
  for (size_t i = 0; i < subscribers_.size(); ++i) subscribers_[i]->OnReceiveFrameEvent(event);
}

void LoggingRaw::Dispatch(const PacketEvent& event) {
  for (size_t i = 0; i < subscribers_.size(); ++i) subscribers_[i]->OnReceivePacketEvent(event);
}

}  // namespace cast
}  // namespace media
