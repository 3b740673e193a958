/*
 * Gives RTP settings and encoded frames their zeroed starting values and copies a frame's metadata
 * field by field.
 */
#include "media/cast/net/cast_transport_config.h"

namespace media {
namespace cast {

CastTransportRtpConfig::CastTransportRtpConfig() : ssrc(0), feedback_ssrc(0), rtp_payload_type(0) {}
CastTransportRtpConfig::~CastTransportRtpConfig() = default;

EncodedFrame::EncodedFrame()
    : dependency(kUnknownDependency),
      frame_id(0),
      referenced_frame_id(0),
      rtp_timestamp(0),
      new_playout_delay_ms(0) {}
EncodedFrame::~EncodedFrame() = default;

// `dest` keeps its own data. A metadata field added to EncodedFrame must be added here too, or
// rebuilt frames lose it.
void EncodedFrame::CopyMetadataTo(EncodedFrame* dest) const {
  dest->dependency = dependency;
  dest->frame_id = frame_id;
  dest->referenced_frame_id = referenced_frame_id;
  dest->rtp_timestamp = rtp_timestamp;
  dest->reference_time = reference_time;
  dest->new_playout_delay_ms = new_playout_delay_ms;
}

}  // namespace cast
}  // namespace media
