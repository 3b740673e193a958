// The transport on a real UDP socket against the stand-in receiver (an
// independent implementation of the receiving side in tests/receiver/):
// frames go out encrypted and paced, the receiver reassembles and decrypts
// them and answers with its RTCP, and lost packets come back through NACKs
// and kick-starts. Real time: each test streams about two seconds.
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/message_loop/message_loop.h"
#include "base/time/default_tick_clock.h"
#include "gtest/gtest.h"
#include "media/cast/net/cast_transport_sender.h"
#include "media/cast/net/cast_transport_sender_impl.h"
#include "media/cast/net/test/run_until.h"
#include "net/ip_endpoint.h"
#include "tests/receiver/receiver_harness.h"

namespace media {
namespace cast {
namespace {

using beamtide::testing::MediaStream;
using beamtide::testing::ReceiverHarness;
using beamtide::testing::ReceiverOptions;

constexpr uint32_t kAudioSsrc = 0x2001;
constexpr uint32_t kVideoSsrc = 0x2003;  // two apart, as the session picks them
constexpr int kAudioPayloadType = 127;
constexpr int kVideoPayloadType = 96;

std::vector<uint8_t> Bytes16(uint8_t seed) {
  std::vector<uint8_t> out(16);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(seed * 17 + i * 31);
  return out;
}

std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One media stream as the frame sender would drive it: frames at a fixed
// cadence, acknowledged frames released, and the newest unacknowledged frame
// kick-started while acknowledgements stall.
struct StreamDriver {
  uint32_t ssrc = 0;
  bool video = false;
  int frames_to_send = 0;
  base::TimeDelta interval;
  size_t frame_size = 0;
  std::vector<std::string> sent;  // plaintext of each frame, by frame id
  uint32_t next_frame_id = 0;
  int64_t last_acked = -1;
  base::TimeTicks last_progress;
};

class CastTransportLoopbackTest : public testing::Test {
 protected:
  void StartReceiver(const std::vector<std::string>& faults = {}) {
    ReceiverOptions options;
    options.faults = faults;
    MediaStream audio = MediaStream::of("audio", kAudioSsrc, kAudioSsrc + 1);
    audio.aesKey = Bytes16(1);
    audio.aesIvMask = Bytes16(2);
    MediaStream video = MediaStream::of("video", kVideoSsrc, kVideoSsrc + 1);
    video.aesKey = Bytes16(3);
    video.aesIvMask = Bytes16(4);
    options.streams = {audio, video};
    std::string error;
    receiver_ = ReceiverHarness::start(options, &error);
    ASSERT_TRUE(receiver_) << error;
  }

  void StartTransport() {
    net::IPAddressNumber address;
    ASSERT_TRUE(net::ParseIPLiteralToNumber(receiver_->host(), &address));
    transport_ = CastTransportSender::Create(
        nullptr, &clock_, net::IPEndPoint(), net::IPEndPoint(address, receiver_->mediaPort()),
        scoped_ptr<base::DictionaryValue>(),
        base::Bind([](std::vector<CastTransportStatus>* s, CastTransportStatus st) { s->push_back(st); },
                   &statuses_),
        BulkRawEventsCallback(), base::TimeDelta::FromSeconds(1), PacketReceiverCallback(),
        loop_.task_runner());
    Initialize(&audio_, kAudioSsrc, false, 1, kAudioPayloadType);
    Initialize(&video_, kVideoSsrc, true, 3, kVideoPayloadType);
    EXPECT_EQ((std::vector<CastTransportStatus>{TRANSPORT_AUDIO_INITIALIZED, TRANSPORT_AUDIO_INITIALIZED,
                                                TRANSPORT_VIDEO_INITIALIZED}),
              statuses_);
  }

  void Initialize(StreamDriver* stream, uint32_t ssrc, bool video, uint8_t key_seed, int payload_type) {
    stream->ssrc = ssrc;
    stream->video = video;
    CastTransportRtpConfig config;
    config.ssrc = ssrc;
    config.feedback_ssrc = ssrc + 1;
    config.rtp_payload_type = payload_type;
    config.aes_key = AsString(Bytes16(key_seed));
    config.aes_iv_mask = AsString(Bytes16(key_seed + 1));
    const RtcpCastMessageCallback on_feedback =
        base::Bind([](CastTransportLoopbackTest* t, StreamDriver* s,
                      const RtcpCastMessage& message) { t->OnFeedback(s, message); },
                   base::Unretained(this), stream);
    if (video) {
      transport_->InitializeVideo(config, on_feedback, RtcpRttCallback());
    } else {
      transport_->InitializeAudio(config, on_feedback, RtcpRttCallback());
    }
  }

  void OnFeedback(StreamDriver* stream, const RtcpCastMessage& message) {
    const int64_t acked = message.ack_frame_id;
    if (acked >= static_cast<int64_t>(stream->next_frame_id) || acked <= stream->last_acked) return;
    std::vector<uint32_t> released;
    for (int64_t id = stream->last_acked + 1; id <= acked; ++id) released.push_back(static_cast<uint32_t>(id));
    stream->last_acked = acked;
    stream->last_progress = clock_.NowTicks();
    transport_->CancelSendingFrames(stream->ssrc, released);
  }

  // Sends the stream's next frame, a sender report now and then, and
  // re-arms itself until all frames are out; then keeps kick-starting until
  // the last one is acknowledged.
  void Tick(StreamDriver* stream) {
    const base::TimeTicks now = clock_.NowTicks();
    if (static_cast<int>(stream->next_frame_id) < stream->frames_to_send) {
      EncodedFrame frame;
      frame.frame_id = stream->next_frame_id++;
      frame.referenced_frame_id = frame.frame_id;
      frame.dependency = EncodedFrame::kKey;
      frame.rtp_timestamp = frame.frame_id * (stream->video ? 3000 : 960);
      frame.reference_time = now;
      frame.data.resize(stream->frame_size + (frame.frame_id % 7) * 101);
      for (char& c : frame.data) c = static_cast<char>(random_());
      if (frame.frame_id == 0) frame.new_playout_delay_ms = 400;
      stream->sent.push_back(frame.data);
      transport_->InsertFrame(stream->ssrc, frame);
      if (frame.frame_id % 10 == 0) transport_->SendSenderReport(stream->ssrc, now, frame.rtp_timestamp);
    } else if (stream->last_acked + 1 < static_cast<int64_t>(stream->next_frame_id) &&
               now - stream->last_progress > base::TimeDelta::FromMilliseconds(100)) {
      // No progress: make the receiver answer about the newest frame.
      transport_->ResendFrameForKickstart(stream->ssrc, stream->next_frame_id - 1);
      stream->last_progress = now;
    }
    loop_.task_runner()->PostDelayedTask(
        FROM_HERE, base::Bind([](CastTransportLoopbackTest* t, StreamDriver* s) { t->Tick(s); },
                              base::Unretained(this), stream),
        stream->interval);
  }

  bool AllAcknowledged() {
    return audio_.last_acked + 1 == audio_.frames_to_send && video_.last_acked + 1 == video_.frames_to_send;
  }

  // Two seconds of 30 fps video (about 3 Mbit/s) and 50 fps audio.
  void Stream(int video_frames = 60, int audio_frames = 100) {
    video_.frames_to_send = video_frames;
    video_.interval = base::TimeDelta::FromMilliseconds(33);
    video_.frame_size = 12000;
    audio_.frames_to_send = audio_frames;
    audio_.interval = base::TimeDelta::FromMilliseconds(20);
    audio_.frame_size = 300;
    audio_.last_progress = video_.last_progress = clock_.NowTicks();
    Tick(&audio_);
    Tick(&video_);
  }

  // Every frame the receiver wrote decrypts to the bytes sent, in order.
  void ExpectReceivedAsSent(const char* kind, const StreamDriver& stream) {
    SCOPED_TRACE(kind);
    const nlohmann::json summary = receiver_->mediaStream(kind);
    ASSERT_FALSE(summary.is_null());
    EXPECT_EQ(stream.frames_to_send, summary["frames_complete"].get<int>());
    EXPECT_EQ(stream.frames_to_send, summary["frames_decrypted"].get<int>());
    std::string expected;
    for (const std::string& frame : stream.sent) expected += frame;
    const std::string written = ReadFile(receiver_->mediaOutputPath(kind));
    EXPECT_EQ(expected.size(), written.size());
    EXPECT_TRUE(expected == written) << "the decrypted frames differ from what was sent";
  }

  base::MessageLoopForIO loop_;
  base::DefaultTickClock clock_;
  std::mt19937 random_{12345};
  std::unique_ptr<ReceiverHarness> receiver_;
  scoped_ptr<CastTransportSender> transport_;
  std::vector<CastTransportStatus> statuses_;
  StreamDriver audio_;
  StreamDriver video_;
};

TEST_F(CastTransportLoopbackTest, FramesArriveDecryptedAndAcknowledged) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver());
  ASSERT_NO_FATAL_FAILURE(StartTransport());
  Stream();
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); })) << "audio acked " << audio_.last_acked
                                                                   << ", video acked " << video_.last_acked;
  ExpectReceivedAsSent("audio", audio_);
  ExpectReceivedAsSent("video", video_);
  const nlohmann::json summary = receiver_->mediaSummary();
  EXPECT_EQ(0, summary["malformed"].get<int>());
  EXPECT_EQ(0, summary["unknown_ssrc"].get<int>());
  EXPECT_GT(receiver_->mediaStream("video")["sender_reports"].get<int>(), 0);
}

class CastTransportLossTest : public CastTransportLoopbackTest, public testing::WithParamInterface<int> {};

TEST_P(CastTransportLossTest, EveryFrameCompletesThroughNacks) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"rtp-drop=" + std::to_string(GetParam()) + ",seed=7"}));
  ASSERT_NO_FATAL_FAILURE(StartTransport());
  Stream();
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }, base::TimeDelta::FromSeconds(30)))
      << "audio acked " << audio_.last_acked << ", video acked " << video_.last_acked;
  ExpectReceivedAsSent("audio", audio_);
  ExpectReceivedAsSent("video", video_);
  const nlohmann::json video = receiver_->mediaStream("video");
  EXPECT_GT(video["packets_dropped"].get<int>(), 0);
  EXPECT_GT(video["retransmissions_seen"].get<int>(), 0);
}

INSTANTIATE_TEST_SUITE_P(SeededLoss, CastTransportLossTest, testing::Values(10, 30),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::to_string(param.param) + "Percent";
                         });

TEST_F(CastTransportLoopbackTest, KeepsRunningThroughRtcpSilenceAndRecovers) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"rtcp-silent"}));
  ASSERT_NO_FATAL_FAILURE(StartTransport());
  Stream(30, 50);
  // A second of sending without a word back.
  const base::TimeTicks start = clock_.NowTicks();
  ASSERT_TRUE(test::RunUntil([&] { return clock_.NowTicks() - start > base::TimeDelta::FromSeconds(1); }));
  EXPECT_EQ(-1, video_.last_acked);
  ASSERT_TRUE(receiver_->clearFault("rtcp-silent"));
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }))
      << "audio acked " << audio_.last_acked << ", video acked " << video_.last_acked;
  ExpectReceivedAsSent("video", video_);
}

TEST_F(CastTransportLoopbackTest, MalformedRtcpFromTheReceiverIsDroppedWithoutHarm) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"rtcp-malformed=truncated"}));
  ASSERT_NO_FATAL_FAILURE(StartTransport());
  Stream(15, 25);
  const base::TimeTicks start = clock_.NowTicks();
  ASSERT_TRUE(test::RunUntil([&] { return clock_.NowTicks() - start > base::TimeDelta::FromMilliseconds(800); }));
  EXPECT_EQ(-1, video_.last_acked) << "nothing in a malformed packet is trusted";
  ASSERT_TRUE(receiver_->clearFault("rtcp-malformed"));
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }));
}

}  // namespace
}  // namespace cast
}  // namespace media
