// A PacketSender for tests that keeps every datagram handed to it and can
// pretend the socket is blocked (the unblock callback is then kept for the
// test to run). Single-threaded.
#ifndef MEDIA_CAST_NET_TEST_RECORDING_PACKET_SENDER_H_
#define MEDIA_CAST_NET_TEST_RECORDING_PACKET_SENDER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/time/simple_test_tick_clock.h"
#include "media/cast/net/cast_transport_config.h"
#include "media/cast/net/rtp/rtp_parser.h"

namespace media {
namespace cast {
namespace test {

class RecordingPacketSender : public PacketSender {
 public:
  bool SendPacket(PacketRef packet, const base::Closure& cb) override {
    sent.push_back(packet);
    left_at.push_back(clock && !in_burst ? clock->NowTicks() : base::TimeTicks());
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
  // `block_at_burst_end`. With a `clock`, a burst's packets leave together
  // after `burst_leave_time` gives (a busy machine that takes its time),
  // which the clock is advanced by.
  void BeginBurst() override {
    burst_start = sent.size();
    in_burst = true;
  }
  bool EndBurst(const base::Closure& cb) override {
    in_burst = false;
    bursts.push_back(sent.size() - burst_start);
    if (clock) {
      if (burst_leave_time) clock->Advance(burst_leave_time());
      for (size_t i = burst_start; i < sent.size(); ++i) left_at[i] = clock->NowTicks();
    }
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
  // When each packet left (null without a clock).
  std::vector<base::TimeTicks> left_at;
  base::SimpleTestTickClock* clock = nullptr;
  std::function<base::TimeDelta()> burst_leave_time;
  bool in_burst = false;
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
