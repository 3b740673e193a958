/*
 * Splits an encoded frame into RTP packets of nearly equal size, keeps them for resending and
 * queues them for sending. SendFrameAsPackets works out the packet count first, since each packet
 * carries the highest packet id, then builds the packets piece by piece. They reach the storage
 * and the pacer only after the last piece is built, so a failed encryption can still withdraw the
 * whole frame by winding the counters back.
 */
#include "media/cast/net/rtp/rtp_packetizer.h"

#include <algorithm>

#include "media/cast/net/pacing/paced_sender.h"
#include "media/cast/net/rtp/packet_storage.h"
#include "media/cast/net/rtp/rtp_defines.h"
#include "media/cast/net/transport_encryption_handler.h"

namespace media {
namespace cast {

namespace {

void AppendU16(Packet* p, uint16_t v) {
  p->push_back(static_cast<uint8_t>(v >> 8));
  p->push_back(static_cast<uint8_t>(v));
}

void AppendU32(Packet* p, uint32_t v) {
  AppendU16(p, static_cast<uint16_t>(v >> 16));
  AppendU16(p, static_cast<uint16_t>(v));
}

}  // namespace

RtpPacketizerConfig::RtpPacketizerConfig()
    : payload_type(-1), max_payload_length(kDefaultMaxRtpPacketLength), sequence_number(0), ssrc(0) {}
RtpPacketizerConfig::~RtpPacketizerConfig() = default;

// `transport` and `packet_storage` are kept as plain pointers and have to outlive this object.
RtpPacketizer::RtpPacketizer(PacedSender* transport, PacketStorage* packet_storage,
                             RtpPacketizerConfig rtp_packetizer_config)
    : config_(rtp_packetizer_config),
      transport_(transport),
      packet_storage_(packet_storage),
      sequence_number_(config_.sequence_number),
      rtp_timestamp_(0),
      packet_id_(0),
      send_packet_count_(0),
      send_octet_count_(0) {}

RtpPacketizer::~RtpPacketizer() = default;

// RtpSender also draws from this counter for resent packets, so first sends and resends share one
// sequence.
uint16_t RtpPacketizer::NextSequenceNumber() { return sequence_number_++; }

bool RtpPacketizer::SendFrameAsPackets(const EncodedFrame& frame, TransportEncryptionHandler* encryption) {
  rtp_timestamp_ = frame.rtp_timestamp;
  const size_t data_size = frame.data.size();
  const bool has_extension = frame.new_playout_delay_ms != 0;
  // The extension's 4 bytes come off the payload too, so no datagram grows
  // beyond max_payload_length - 1.
  const size_t max_length = config_.max_payload_length - kRtpCastHeaderReserve -
                            (has_extension ? kAdaptivePlayoutDelayExtensionLength : 0);
  // For 3000 bytes and a max_length of 1452 this is 4452 / 1452 = 3, and payload_length is 3003 /
  // 3 = 1001, giving pieces of 1001, 1001 and 998. An exact multiple gets one packet more than it
  // needs.
  const size_t num_packets = (data_size + max_length) / max_length;
  const size_t payload_length = (data_size + num_packets) / num_packets;

  // Comes before any packet is numbered, so a failure here has nothing to undo.
  if (encryption && !encryption->StartFrame(frame.frame_id, data_size)) return false;
  SendPacketVector packets;
  if (data_size > 0) {
    packets.reserve(num_packets);
    size_t remaining = data_size;
    auto data_iter = frame.data.begin();
    while (remaining > 0) {
      const size_t piece = std::min(payload_length, remaining);
      Packet bytes;
      bytes.reserve(kRtpHeaderLength + kCastHeaderLength + kAdaptivePlayoutDelayExtensionLength + piece);
      BuildCommonRTPheader(&bytes, remaining == piece, frame.rtp_timestamp);

      uint8_t flags = frame.dependency == EncodedFrame::kKey ? 0xC0 : 0x40;
      if (has_extension) flags |= kCastAdaptiveLatencyExtensionType;
      bytes.push_back(flags);
      bytes.push_back(static_cast<uint8_t>(frame.frame_id));
      AppendU16(&bytes, packet_id_);
      AppendU16(&bytes, static_cast<uint16_t>(num_packets - 1));
      bytes.push_back(static_cast<uint8_t>(frame.referenced_frame_id));
      if (has_extension) {
        // With the next byte this makes 0x0402: type 1 in the high 6 bits and length 2 in the low
        // 10, as RtpParser reads it.
        bytes.push_back(kAdaptiveLatencyHeaderType << 2);
        bytes.push_back(2);  // extension length
        AppendU16(&bytes, frame.new_playout_delay_ms);
      }
      if (encryption) {
        const size_t header = bytes.size();
        bytes.resize(header + piece);
        if (!encryption->Apply(reinterpret_cast<const uint8_t*>(&*data_iter), piece, bytes.data() + header)) {
          // Nothing of the frame has been numbered or stored yet: it is
          // dropped whole.
          sequence_number_ = static_cast<uint16_t>(sequence_number_ - packets.size() - 1);
          // The failing packet had taken a sequence number but was not yet counted. If the third
          // one fails, three sequence numbers go back but only two packets and their bytes.
          send_packet_count_ -= packets.size();
          send_octet_count_ -= data_size - remaining;
          packet_id_ = 0;
          return false;
        }
      } else {
        bytes.insert(bytes.end(), data_iter, data_iter + static_cast<std::ptrdiff_t>(piece));
      }
      data_iter += static_cast<std::ptrdiff_t>(piece);
      remaining -= piece;

      packets.emplace_back(PacedPacketSender::MakePacketKey(frame.reference_time, config_.ssrc, packet_id_),
                           MakePacketRef(std::move(bytes)));
      ++packet_id_;
      ++send_packet_count_;
      send_octet_count_ += piece;
    }
  }
  // An empty frame gets here with no packets; the storage ignores it and the result is still true.
  packet_storage_->StoreFrame(frame.frame_id, packets);
  transport_->SendPackets(packets);
  packet_id_ = 0;
  return true;
}

// Takes a sequence number on each call. payload_type has to lie in 0 to 127, since bit 7 of its
// byte is the marker.
void RtpPacketizer::BuildCommonRTPheader(Packet* packet, bool marker_bit, uint32_t time_stamp) {
  packet->push_back(0x80);
  packet->push_back(static_cast<uint8_t>(config_.payload_type) | (marker_bit ? kRtpMarkerBitMask : 0));
  AppendU16(packet, NextSequenceNumber());
  AppendU32(packet, time_stamp);
  AppendU32(packet, config_.ssrc);
}

}  // namespace cast
}  // namespace media
