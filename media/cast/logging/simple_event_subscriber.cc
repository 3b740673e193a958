/*
 * Appends a copy of each event to one of two vectors, so order is kept within frames and within
 * packets but not between them.
 */
#include "media/cast/logging/simple_event_subscriber.h"

#include <utility>

namespace media {
namespace cast {

SimpleEventSubscriber::SimpleEventSubscriber() = default;
SimpleEventSubscriber::~SimpleEventSubscriber() = default;

void SimpleEventSubscriber::OnReceiveFrameEvent(const FrameEvent& frame_event) {
  frame_events_.push_back(frame_event);
}

void SimpleEventSubscriber::OnReceivePacketEvent(const PacketEvent& packet_event) {
  packet_events_.push_back(packet_event);
}

void SimpleEventSubscriber::GetFrameEventsAndReset(std::vector<FrameEvent>* frame_events) {
  frame_events->swap(frame_events_);
  // The swap leaves the caller's old contents here; without the clear they would be returned next
  // time.
  frame_events_.clear();
}

void SimpleEventSubscriber::GetPacketEventsAndReset(std::vector<PacketEvent>* packet_events) {
  packet_events->swap(packet_events_);
  packet_events_.clear();
}

}  // namespace cast
}  // namespace media
