// A PacketSender for tests that keeps every datagram handed to it and can
// pretend the socket is blocked (the unblock callback is then kept for the
// test to run). Single-threaded.
#ifndef MEDIA_CAST_NET_TEST_RECORDING_PACKET_SENDER_H_
#define MEDIA_CAST_NET_TEST_RECORDING_PACKET_SENDER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/cast/net/cast_transport_config.h"
#include "media/cast/net/rtp/rtp_parser.h"

namespace media {
namespace cast {
namespace test {

class RecordingPacketSender : public PacketSender {
 public:
  bool SendPacket(PacketRef packet, const base::Closure& cb) override {
    sent.push_back(packet);
    bytes += static_cast<int64_t>(packet->data.size());
    if (blocked) {
      unblock = cb;
      return false;
    }
    return true;
  }
  int64_t GetBytesSent() override { return bytes; }
  // Records each burst as the number of packets handed over inside it; a
  // socket that fills up at the end of the burst is played by
  // `block_at_burst_end`.
  void BeginBurst() override { burst_start = sent.size(); }
  bool EndBurst(const base::Closure& cb) override {
    bursts.push_back(sent.size() - burst_start);
    if (block_at_burst_end) {
      block_at_burst_end = false;
      unblock = cb;
      return false;
    }
    return true;
  }

  // The RTP packets sent (RTCP left out), as parsed headers.
  std::vector<RtpCastHeader> Rtp() const {
    std::vector<RtpCastHeader> out;
    for (const PacketRef& p : sent) {
      const Packet& d = p->data;
      if (d.size() > 1 && d[1] >= 194 && d[1] <= 210) continue;
      RtpCastHeader h;
      if (RtpParser::ParsePacket(d.data(), d.size(), &h)) out.push_back(h);
    }
    return out;
  }

  std::vector<PacketRef> sent;
  int64_t bytes = 0;
  bool blocked = false;
  bool block_at_burst_end = false;
  base::Closure unblock;
  std::vector<size_t> bursts;
  size_t burst_start = 0;
};

}  // namespace test
}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_TEST_RECORDING_PACKET_SENDER_H_
