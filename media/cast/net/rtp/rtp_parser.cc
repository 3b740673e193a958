/*
 * Decodes the RTP and cast headers of a datagram through a bounds-checked big-endian reader, so a
 * packet too short for its headers ends in false. Fields are stored as they are read; after a
 * false result the header may be partly filled.
 */
#include "media/cast/net/rtp/rtp_parser.h"

#include "base/big_endian.h"
#include "media/cast/net/rtp/rtp_defines.h"

namespace media {
namespace cast {

bool RtpParser::ParseSsrc(const uint8_t* packet, size_t length, uint32_t* ssrc) {
  if (length < kRtpHeaderLength) return false;
  base::BigEndianReader reader(reinterpret_cast<const char*>(packet), length);
  return reader.Skip(8) && reader.ReadU32(ssrc);
}

bool RtpParser::ParsePacket(const uint8_t* packet, size_t length, RtpCastHeader* header) {
  base::BigEndianReader reader(reinterpret_cast<const char*>(packet), length);
  uint8_t first = 0;
  uint8_t second = 0;
  if (!reader.ReadU8(&first) || !reader.ReadU8(&second)) return false;
  // Version 2 with no padding, header extension or CSRCs, as written.
  if (first != 0x80) return false;
  header->marker = (second & kRtpMarkerBitMask) != 0;
  header->payload_type = second & 0x7F;
  if (!reader.ReadU16(&header->sequence_number) || !reader.ReadU32(&header->rtp_timestamp) ||
      !reader.ReadU32(&header->sender_ssrc)) {
    return false;
  }
  uint8_t flags = 0;
  if (!reader.ReadU8(&flags) || !reader.ReadU8(&header->frame_id) || !reader.ReadU16(&header->packet_id) ||
      !reader.ReadU16(&header->max_packet_id) || !reader.ReadU8(&header->reference_frame_id)) {
    return false;
  }
  if (header->packet_id > header->max_packet_id) return false;
  header->is_key_frame = (flags & kCastKeyFrameBitMask) != 0;
  // Cleared first, so a reused header does not keep the delay of an earlier packet.
  header->new_playout_delay_ms = 0;
  // The low bits count header extensions; each is a type (high 6 bits of
  // 16) with a 10-bit length and that many bytes.
  const int extensions = flags & kCastExtensionCountmask;
  // Flags of 0xC1 mean one extension; 0x0402 then splits into type 1 and size 2, and the delay
  // follows. Other types are skipped by their size.
  for (int i = 0; i < extensions; ++i) {
    uint16_t type_and_size = 0;
    if (!reader.ReadU16(&type_and_size)) return false;
    const uint8_t type = static_cast<uint8_t>(type_and_size >> 10);
    const size_t size = type_and_size & 0x3FF;
    if (type == kAdaptiveLatencyHeaderType) {
      if (size != 2 || !reader.ReadU16(&header->new_playout_delay_ms)) return false;
    } else if (!reader.Skip(size)) {
      return false;
    }
  }
  // What the reader has left is the payload: it starts at 19, or at 23 with the playout delay
  // extension alone.
  header->header_length = length - reader.remaining();
  return true;
}

}  // namespace cast
}  // namespace media
