#ifndef MEDIA_CAST_LOGGING_RAW_EVENT_SUBSCRIBER_H_
#define MEDIA_CAST_LOGGING_RAW_EVENT_SUBSCRIBER_H_

#include "media/cast/logging/logging_defines.h"

namespace media {
namespace cast {

// Receives every event of a LoggingImpl synchronously, on the logger's
// thread. Owned by whoever registers it, who removes it before destroying it.
class RawEventSubscriber {
 public:
  virtual ~RawEventSubscriber() = default;
  virtual void OnReceiveFrameEvent(const FrameEvent& frame_event) = 0;
  virtual void OnReceivePacketEvent(const PacketEvent& packet_event) = 0;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_LOGGING_RAW_EVENT_SUBSCRIBER_H_
