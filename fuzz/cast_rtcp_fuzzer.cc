// One datagram from the network into a transport sender with both streams
// running and frames stored: the whole incoming path (SSRC routing, the RTCP
// parser, the sessions, resends through the pacer). Whatever arrives, no
// crash, no over-read, and no more packets resent than are stored.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/bind.h"
#include "base/logging.h"
#include "base/time/simple_test_tick_clock.h"
#include "fuzz/fuzz_support.h"
#include "media/cast/net/cast_transport_sender_impl.h"
#include "media/cast/test/fake_single_thread_task_runner.h"

using fuzz::Require;

namespace {

constexpr uint32_t kAudioSsrc = 11;
constexpr uint32_t kVideoSsrc = 13;

class CountingPacketSender : public media::cast::PacketSender {
 public:
  bool SendPacket(media::cast::PacketRef packet, const base::Closure&) override {
    ++packets;
    bytes += static_cast<int64_t>(packet->data.size());
    return true;
  }
  int64_t GetBytesSent() override { return bytes; }
  size_t packets = 0;
  int64_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    logging::SetMinLogLevel(logging::LOG_FATAL);
    return true;
  }();
  (void)quiet;
  using namespace media::cast;
  base::SimpleTestTickClock clock;
  clock.Advance(base::TimeDelta::FromSeconds(1000));
  scoped_refptr<test::FakeSingleThreadTaskRunner> runner(new test::FakeSingleThreadTaskRunner(&clock));
  CountingPacketSender packet_sender;
  size_t cast_messages = 0;
  CastTransportSenderImpl transport(
      nullptr, &clock, net::IPEndPoint(), net::IPEndPoint(), nullptr, CastTransportStatusCallback(),
      base::Bind([](const std::vector<PacketEvent>&, const std::vector<FrameEvent>&) {}),
      base::TimeDelta::FromMilliseconds(10), runner, PacketReceiverCallback(), &packet_sender);
  auto on_cast = base::Bind([](size_t* n, const RtcpCastMessage&) { ++*n; }, &cast_messages);
  for (uint32_t ssrc : {kAudioSsrc, kVideoSsrc}) {
    CastTransportRtpConfig config;
    config.ssrc = ssrc;
    config.feedback_ssrc = ssrc + 1;
    config.rtp_payload_type = ssrc == kAudioSsrc ? 127 : 96;
    if (ssrc == kAudioSsrc) {
      transport.InitializeAudio(config, on_cast, RtcpRttCallback());
    } else {
      transport.InitializeVideo(config, on_cast, RtcpRttCallback());
    }
  }
  // Frames 0..3 of each stream, 3 packets each, all sent already.
  size_t stored_packets = 0;
  for (uint32_t id = 0; id < 4; ++id) {
    for (uint32_t ssrc : {kAudioSsrc, kVideoSsrc}) {
      EncodedFrame frame;
      frame.frame_id = id;
      frame.referenced_frame_id = id;
      frame.dependency = EncodedFrame::kKey;
      frame.reference_time = clock.NowTicks();
      frame.data.assign(3000, static_cast<char>(id));
      transport.InsertFrame(ssrc, frame);
      stored_packets += 3;
    }
  }
  transport.SendSenderReport(kVideoSsrc, clock.NowTicks(), 0);
  runner->Sleep(base::TimeDelta::FromMilliseconds(100));
  clock.Advance(base::TimeDelta::FromSeconds(1));

  const size_t sent_before = packet_sender.packets;
  transport.PacketReceiverForTesting().Run(std::make_unique<Packet>(data, data + size));
  runner->Sleep(base::TimeDelta::FromMilliseconds(100));
  // At most one resend of each stored packet: no amplification.
  Require(packet_sender.packets - sent_before <= stored_packets);
  Require(cast_messages <= 2);
  return 0;
}
