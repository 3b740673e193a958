// An encoded frame on its way from an encoder to its sender, with how much
// of its time budget encoding used (negative when not measured). One owner
// at a time: the encoder makes it and hands it over by posting.
#ifndef MEDIA_CAST_SENDER_SENDER_ENCODED_FRAME_H_
#define MEDIA_CAST_SENDER_SENDER_ENCODED_FRAME_H_

#include "media/cast/net/cast_transport_config.h"

namespace media {
namespace cast {

struct SenderEncodedFrame : public EncodedFrame {
  SenderEncodedFrame() = default;
  ~SenderEncodedFrame() override = default;

  double deadline_utilization = -1.0;
  double lossy_utilization = -1.0;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_SENDER_ENCODED_FRAME_H_
