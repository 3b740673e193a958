#ifndef MEDIA_CAST_LOGGING_SIMPLE_EVENT_SUBSCRIBER_H_
#define MEDIA_CAST_LOGGING_SIMPLE_EVENT_SUBSCRIBER_H_

#include <vector>

#include "media/cast/logging/raw_event_subscriber.h"

namespace media {
namespace cast {

// Collects every event in arrival order until its owner takes them. Used on
// the logger's thread only.
class SimpleEventSubscriber : public RawEventSubscriber {
 public:
  SimpleEventSubscriber();
  ~SimpleEventSubscriber() override;

  void OnReceiveFrameEvent(const FrameEvent& frame_event) override;
  void OnReceivePacketEvent(const PacketEvent& packet_event) override;

  // Hands over the collected events and starts an empty list.
  void GetFrameEventsAndReset(std::vector<FrameEvent>* frame_events);
  void GetPacketEventsAndReset(std::vector<PacketEvent>* packet_events);

 private:
  std::vector<FrameEvent> frame_events_;
  std::vector<PacketEvent> packet_events_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_LOGGING_SIMPLE_EVENT_SUBSCRIBER_H_
