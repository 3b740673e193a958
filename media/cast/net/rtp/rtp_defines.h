// The RTP packet format with the cast header, as the packetiser writes it and
// the receiver reads it (all fields big-endian):
//   0      0x80 (version 2)
//   1      marker (0x80, last packet of a frame) | payload type
//   2-3    sequence number        4-7  RTP timestamp      8-11 SSRC
//   12     cast flags: 0xC0 key frame, else 0x40; | 0x01 with the extension
//   13     frame id (low 8 bits)  14-15 packet id        16-17 max packet id
//   18     reference frame id (low 8 bits)
//   19-22  only with flag 0x01: 0x04 0x02 and the new playout delay in ms
#ifndef MEDIA_CAST_NET_RTP_RTP_DEFINES_H_
#define MEDIA_CAST_NET_RTP_RTP_DEFINES_H_

#include <cstddef>
#include <cstdint>

namespace media {
namespace cast {

constexpr size_t kRtpHeaderLength = 12;
constexpr size_t kCastHeaderLength = 7;
constexpr size_t kAdaptivePlayoutDelayExtensionLength = 4;
constexpr uint8_t kRtpMarkerBitMask = 0x80;
constexpr uint8_t kCastKeyFrameBitMask = 0x80;
constexpr uint8_t kCastReferenceFrameIdBitMask = 0x40;
constexpr uint8_t kCastExtensionCountmask = 0x3F;
constexpr uint8_t kCastAdaptiveLatencyExtensionType = 0x01;  // also the flag bit in byte 12
constexpr uint8_t kAdaptiveLatencyHeaderType = 1;            // extension type (high 6 bits of byte 19)
// Room the packetiser leaves below max_payload_length for the 19 header
// bytes (and one to spare).
constexpr size_t kRtpCastHeaderReserve = 20;
// The longest RTP packet the packetiser makes unless configured otherwise:
// it fits a 1500-byte Ethernet frame with its IP and UDP headers.
constexpr size_t kDefaultMaxRtpPacketLength = 1472;

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_RTP_RTP_DEFINES_H_
