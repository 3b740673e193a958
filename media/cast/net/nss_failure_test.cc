// Its own program: NSS starts once per process, and here it fails to.
#include <vector>

#include "base/bind.h"
#include "base/time/simple_test_tick_clock.h"
#include "crypto/nss_util.h"
#include "gtest/gtest.h"
#include "media/cast/net/cast_transport_sender_impl.h"
#include "media/cast/net/test/recording_packet_sender.h"
#include "media/cast/test/fake_single_thread_task_runner.h"

namespace media {
namespace cast {
namespace {

// Makes NSS fail to start, then initializes an audio and a video stream with AES keys on one
// transport sender and compares the statuses its callback gathered.
TEST(TransportNSSFailureTest, EncryptedStreamsFailToInitializeAndTheProcessGoesOn) {
  // Comes before the transport is built, so nothing here can start NSS successfully first.
  crypto::internal::FailNSSInitForTesting();
  base::SimpleTestTickClock clock;
  scoped_refptr<test::FakeSingleThreadTaskRunner> runner(new test::FakeSingleThreadTaskRunner(&clock));
  test::RecordingPacketSender packet_sender;
  // Declared before the transport, and so destroyed after it, because the callback keeps a raw
  // pointer to this vector.
  std::vector<CastTransportStatus> statuses;
  CastTransportSenderImpl transport(
      nullptr, &clock, net::IPEndPoint(), net::IPEndPoint(), nullptr,
      base::Bind([](std::vector<CastTransportStatus>* s, CastTransportStatus st) { s->push_back(st); }, &statuses),
      BulkRawEventsCallback(), base::TimeDelta(), runner, PacketReceiverCallback(), &packet_sender);
  CastTransportRtpConfig config;
  config.ssrc = 1;
  config.feedback_ssrc = 2;
  // Key and mask are 16 bytes each, the AES-128 key and block size, so their lengths give no
  // reason to fail.
  config.aes_key = std::string(16, 'k');
  config.aes_iv_mask = std::string(16, 'm');
  transport.InitializeAudio(config, RtcpCastMessageCallback(), RtcpRttCallback());
  // Key and mask carry over from the audio setup; only the SSRCs change.
  config.ssrc = 3;
  config.feedback_ssrc = 4;
  transport.InitializeVideo(config, RtcpCastMessageCallback(), RtcpRttCallback());
  // Comparing whole vectors also checks order and count: one status per stream, audio first.
  EXPECT_EQ((std::vector<CastTransportStatus>{TRANSPORT_AUDIO_UNINITIALIZED, TRANSPORT_VIDEO_UNINITIALIZED}),
            statuses);
}

}  // namespace
}  // namespace cast
}  // namespace media
