// Cuts encoded frames into RTP packets with the cast header (see
// rtp_defines.h), stores them for retransmission and queues them in the
// pacer. Lives on the transport task runner; owned by its stream's
// RtpSender.
#ifndef MEDIA_CAST_NET_RTP_RTP_PACKETIZER_H_
#define MEDIA_CAST_NET_RTP_RTP_PACKETIZER_H_

#include <cstddef>
#include <cstdint>

#include "media/cast/net/cast_transport_config.h"

namespace media {
namespace cast {

class PacedSender;
class PacketStorage;
class TransportEncryptionHandler;

struct RtpPacketizerConfig {
  RtpPacketizerConfig();
  ~RtpPacketizerConfig();

  int payload_type;  // -1 until set
  // Largest datagram the packetiser may build, in bytes.
  uint16_t max_payload_length;
  uint16_t sequence_number;  // the first one
  uint32_t ssrc;
};

class RtpPacketizer {
 public:
  RtpPacketizer(PacedSender* transport, PacketStorage* packet_storage, RtpPacketizerConfig rtp_packetizer_config);
  ~RtpPacketizer();
  RtpPacketizer(const RtpPacketizer&) = delete;
  RtpPacketizer& operator=(const RtpPacketizer&) = delete;

  // With `encryption`, each piece of the frame is encrypted on its way into
  // its packet (no encrypted copy of the frame is made); a frame that fails
  // to encrypt is dropped whole (false).
  bool SendFrameAsPackets(const EncodedFrame& frame, TransportEncryptionHandler* encryption = nullptr);

  // Returns the sequence number and advances it (wrapping at 16 bits).
  uint16_t NextSequenceNumber();

  size_t send_packet_count() const { return send_packet_count_; }
  size_t send_octet_count() const { return send_octet_count_; }

 private:
  void BuildCommonRTPheader(Packet* packet, bool marker_bit, uint32_t time_stamp);

  RtpPacketizerConfig config_;
  PacedSender* const transport_;          // not owned
  PacketStorage* const packet_storage_;   // not owned
  uint16_t sequence_number_;
  uint32_t rtp_timestamp_;
  uint16_t packet_id_;
  size_t send_packet_count_;
  size_t send_octet_count_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_RTP_RTP_PACKETIZER_H_
