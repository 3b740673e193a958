// Reads RTP packets with the cast header: the SSRC alone (to sort incoming
// datagrams) or the whole header (tests and the fuzzer check what the
// packetiser writes). Stateless; any thread. Never reads past `length`.
#ifndef MEDIA_CAST_NET_RTP_RTP_PARSER_H_
#define MEDIA_CAST_NET_RTP_RTP_PARSER_H_

#include <cstddef>
#include <cstdint>

namespace media {
namespace cast {

struct RtpCastHeader {
  bool marker = false;
  uint8_t payload_type = 0;
  uint16_t sequence_number = 0;
  uint32_t rtp_timestamp = 0;
  uint32_t sender_ssrc = 0;
  bool is_key_frame = false;
  uint8_t frame_id = 0;  // low 8 bits on the wire
  uint16_t packet_id = 0;
  uint16_t max_packet_id = 0;
  uint8_t reference_frame_id = 0;
  uint16_t new_playout_delay_ms = 0;  // 0 without the extension
  size_t header_length = 0;           // payload starts here
};

class RtpParser {
 public:
  // Bytes 8-11; false for fewer than 12 bytes.
  static bool ParseSsrc(const uint8_t* packet, size_t length, uint32_t* ssrc);

  // False for a packet too short for its headers, another RTP version,
  // padding, header extensions or CSRCs, a packet id above the max packet
  // id, or a malformed cast extension.
  static bool ParsePacket(const uint8_t* packet, size_t length, RtpCastHeader* header);
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_RTP_RTP_PARSER_H_
