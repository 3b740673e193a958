/*
 * Builds a cast message with zeroed fields and an empty map of missing packets.
 */
#include "media/cast/net/rtcp/rtcp_defines.h"

namespace media {
namespace cast {

RtcpCastMessage::RtcpCastMessage(uint32_t ssrc) : media_ssrc(ssrc), ack_frame_id(0), target_delay_ms(0) {}
RtcpCastMessage::~RtcpCastMessage() = default;

}  // namespace cast
}  // namespace media
