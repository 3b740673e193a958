#include "media/cast/net/cast_transport_sender_impl.h"

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/time/simple_test_tick_clock.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "media/cast/logging/logging_defines.h"
#include "media/cast/net/rtcp/rtcp_builder.h"
#include "media/cast/net/rtcp/rtcp_utility.h"
#include "media/cast/net/rtp/rtp_parser.h"
#include "media/cast/net/test/recording_packet_sender.h"
#include "media/cast/test/fake_single_thread_task_runner.h"

namespace media {
namespace cast {
namespace {

constexpr uint32_t kAudioSsrc = 100;
constexpr uint32_t kVideoSsrc = 102;
const std::string kKey = "0123456789abcdef";
const std::string kMask = "fedcba9876543210";

// AES-128-CTR of `data` (encrypting and decrypting alike) under the test
// key, computed by OpenSSL: the counter block is the mask with `frame_id`
// XORed into bytes 8-11, big-endian.
std::string OpenSslCtr(const std::string& data, uint32_t frame_id) {
  std::string nonce = kMask;
  for (int i = 0; i < 4; ++i) nonce[8 + i] = static_cast<char>(nonce[8 + i] ^ (frame_id >> (24 - 8 * i)));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, reinterpret_cast<const unsigned char*>(kKey.data()),
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  std::string out(data.size(), '\0');
  int len = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &len,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

class CastTransportSenderImplTest : public testing::Test {
 protected:
  CastTransportSenderImplTest() : task_runner_(new test::FakeSingleThreadTaskRunner(&clock_)) {
    clock_.Advance(base::TimeDelta::FromSeconds(100));
  }

  void Create(scoped_ptr<base::DictionaryValue> options = nullptr, bool raw_events = false) {
    transport_sender_ = std::make_unique<CastTransportSenderImpl>(
        nullptr, &clock_, net::IPEndPoint(), net::IPEndPoint(), std::move(options),
        base::Bind(
            [](CastTransportSenderImplTest* t, CastTransportStatus s) {
              t->statuses_.push_back(s);
              // Whether the stream named initialised hears its receiver yet.
              if (s == TRANSPORT_AUDIO_INITIALIZED || s == TRANSPORT_VIDEO_INITIALIZED) {
                const uint32_t ssrc = s == TRANSPORT_AUDIO_INITIALIZED ? kAudioSsrc : kVideoSsrc;
                const size_t messages = t->cast_messages_.size();
                t->heard_when_initialized_.push_back(t->Deliver(t->Feedback(ssrc, 255, {})));
                t->cast_messages_.resize(messages);  // a probe, not feedback the tests count
              }
            },
            base::Unretained(this)),
        raw_events ? base::Bind(
                         [](CastTransportSenderImplTest* t, const std::vector<PacketEvent>& packets,
                            const std::vector<FrameEvent>&) {
                           t->raw_deliveries_.push_back(packets.size());
                           if (t->destroy_in_raw_events_) t->transport_sender_.reset();
                         },
                         base::Unretained(this))
                   : BulkRawEventsCallback(),
        base::TimeDelta::FromMilliseconds(10), task_runner_,
        base::Bind(
            [](CastTransportSenderImplTest* t, scoped_ptr<Packet>) {
              ++t->packets_to_callback_;
              return true;
            },
            base::Unretained(this)),
        &transport_);
  }

  CastTransportRtpConfig Config(uint32_t ssrc, bool encrypted) {
    CastTransportRtpConfig config;
    config.ssrc = ssrc;
    config.feedback_ssrc = ssrc + 1;
    config.rtp_payload_type = ssrc == kAudioSsrc ? 127 : 96;
    if (encrypted) {
      config.aes_key = kKey;
      config.aes_iv_mask = kMask;
    }
    return config;
  }

  void InitializeBoth(bool encrypted = true) {
    transport_sender_->InitializeAudio(Config(kAudioSsrc, encrypted), OnCast(kAudioSsrc), RtcpRttCallback());
    transport_sender_->InitializeVideo(Config(kVideoSsrc, encrypted), OnCast(kVideoSsrc), RtcpRttCallback());
  }

  // Acts as the frame sender of stream `ssrc` does on feedback: every frame
  // from the one after the latest acknowledged up to the acknowledged one
  // leaves the transport's storage (CancelSendingFrames) before the
  // transport goes on.
  RtcpCastMessageCallback OnCast(uint32_t ssrc = 0) {
    return base::Bind(
        [](CastTransportSenderImplTest* t, uint32_t stream, const RtcpCastMessage& m) {
          t->cast_messages_.push_back(m);
          if (t->destroy_in_cast_callback_) {
            t->transport_sender_.reset();
            return;
          }
          if (stream == 0) return;
          auto latest = t->latest_acked_.emplace(stream, static_cast<uint32_t>(-1)).first;
          if (static_cast<int32_t>(m.ack_frame_id - latest->second) <= 0) return;
          std::vector<uint32_t> acked;
          for (uint32_t id = latest->second + 1; id != m.ack_frame_id + 1; ++id) acked.push_back(id);
          latest->second = m.ack_frame_id;
          t->transport_sender_->CancelSendingFrames(stream, acked);
        },
        base::Unretained(this), ssrc);
  }

  EncodedFrame Frame(uint32_t frame_id, size_t size) {
    EncodedFrame frame;
    frame.frame_id = frame_id;
    frame.referenced_frame_id = frame_id;
    frame.dependency = EncodedFrame::kKey;
    frame.rtp_timestamp = frame_id * 3000;
    frame.reference_time = clock_.NowTicks();
    frame.data.assign(size, 'x');
    for (size_t i = 0; i < size; ++i) frame.data[i] = static_cast<char>(i * 13 + frame_id);
    return frame;
  }

  bool Deliver(PacketRef packet) {
    return transport_sender_->PacketReceiverForTesting().Run(std::make_unique<Packet>(packet->data));
  }

  // Feedback from the receiver of `ssrc`'s stream.
  PacketRef Feedback(uint32_t ssrc, uint8_t ack, const MissingFramesAndPacketsMap& missing) {
    RtcpCastMessage message(ssrc);
    message.ack_frame_id = ack;
    message.missing_frames_and_packets = missing;
    return RtcpBuilder(ssrc + 1).BuildRtcpFromReceiver(nullptr, nullptr, &message, nullptr,
                                                      base::TimeDelta::FromMilliseconds(100));
  }

  base::SimpleTestTickClock clock_;
  scoped_refptr<test::FakeSingleThreadTaskRunner> task_runner_;
  test::RecordingPacketSender transport_;
  std::unique_ptr<CastTransportSenderImpl> transport_sender_;
  std::vector<CastTransportStatus> statuses_;
  std::vector<bool> heard_when_initialized_;
  std::vector<RtcpCastMessage> cast_messages_;
  std::vector<size_t> raw_deliveries_;
  int packets_to_callback_ = 0;
  bool destroy_in_cast_callback_ = false;
  bool destroy_in_raw_events_ = false;
  std::map<uint32_t, uint32_t> latest_acked_;  // per stream SSRC, as the frame senders keep it
};

TEST_F(CastTransportSenderImplTest, SendBufferSizeFromOptions) {
  enum class Burst { kAbsent, kInteger, kString, kDouble, kBoolean };
  struct Case {
    const char* name;
    Burst burst;
    int max_burst;
    int min_size;  // -1: absent
    int32_t expected;
  };
  const Case cases[] = {
      {"defaults", Burst::kAbsent, 0, -1, 30000},
      {"bigger bursts", Burst::kInteger, 30, -1, 45000},
      {"a larger minimum", Burst::kAbsent, 0, 100000, 100000},
      {"a smaller minimum", Burst::kInteger, 30, 1000, 45000},
      // A value of the wrong type counts as absent, not as a burst of 0.
      {"a string burst", Burst::kString, 30, -1, 30000},
      {"a fractional burst", Burst::kDouble, 30, -1, 30000},
      {"a boolean burst", Burst::kBoolean, 1, -1, 30000},
      {"a string burst beside a minimum", Burst::kString, 30, 1000, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::DictionaryValue options;
    switch (c.burst) {
      case Burst::kAbsent:
        break;
      case Burst::kInteger:
        options.SetInteger("pacer_max_burst_size", c.max_burst);
        break;
      case Burst::kString:
        options.SetString("pacer_max_burst_size", std::to_string(c.max_burst));
        break;
      case Burst::kDouble:
        options.SetDouble("pacer_max_burst_size", c.max_burst + 0.5);
        break;
      case Burst::kBoolean:
        options.SetBoolean("pacer_max_burst_size", c.max_burst != 0);
        break;
    }
    if (c.min_size >= 0) options.SetInteger("send_buffer_min_size", c.min_size);
    EXPECT_EQ(c.expected, CastTransportSenderImpl::SendBufferSizeFromOptions(options));
  }
}

TEST_F(CastTransportSenderImplTest, BurstOptionsReachThePacer) {
  auto options = std::make_unique<base::DictionaryValue>();
  options->SetInteger("pacer_target_burst_size", 3);
  options->SetInteger("pacer_max_burst_size", 4);
  Create(std::move(options));
  InitializeBoth(false);
  // 15 packets queued: a third is 5, held at the maximum of 4.
  transport_sender_->InsertFrame(kVideoSsrc, Frame(0, 15 * 1400));
  EXPECT_EQ(4u, transport_.Rtp().size());
}

TEST_F(CastTransportSenderImplTest, InitializationStatuses) {
  Create();
  InitializeBoth();
  // Each stream says it is initialised once, when its RTCP session already
  // takes the receiver's feedback.
  EXPECT_EQ((std::vector<CastTransportStatus>{TRANSPORT_AUDIO_INITIALIZED, TRANSPORT_VIDEO_INITIALIZED}), statuses_);
  EXPECT_EQ((std::vector<bool>{true, true}), heard_when_initialized_);
  statuses_.clear();
  CastTransportRtpConfig bad = Config(kAudioSsrc, true);
  bad.aes_iv_mask.clear();
  transport_sender_->InitializeAudio(bad, OnCast(), RtcpRttCallback());
  bad.ssrc = kVideoSsrc;
  bad.aes_key += "x";
  transport_sender_->InitializeVideo(bad, OnCast(), RtcpRttCallback());
  EXPECT_EQ((std::vector<CastTransportStatus>{TRANSPORT_AUDIO_UNINITIALIZED, TRANSPORT_VIDEO_UNINITIALIZED}),
            statuses_);
}

// One SSRC per stream and direction: a video stream whose SSRCs clash with
// the audio stream's is refused, and audio feedback keeps reaching audio only.
TEST_F(CastTransportSenderImplTest, ClashingSsrcsAreRefused) {
  struct Case {
    const char* name;
    uint32_t ssrc;
    uint32_t feedback_ssrc;
  };
  const Case cases[] = {
      {"the audio receiver SSRC for video feedback", kVideoSsrc, kAudioSsrc + 1},
      {"the audio sender SSRC for video feedback", kVideoSsrc, kAudioSsrc},
      {"the audio receiver SSRC as video sender", kAudioSsrc + 1, kVideoSsrc + 1},
      {"the audio sender SSRC for video", kAudioSsrc, kVideoSsrc + 1},
      {"feedback from the stream's own SSRC", kVideoSsrc, kVideoSsrc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Create();
    transport_sender_->InitializeAudio(Config(kAudioSsrc, true), OnCast(), RtcpRttCallback());
    statuses_.clear();
    CastTransportRtpConfig video = Config(kVideoSsrc, true);
    video.ssrc = c.ssrc;
    video.feedback_ssrc = c.feedback_ssrc;
    transport_sender_->InitializeVideo(video, OnCast(), RtcpRttCallback());
    EXPECT_EQ(std::vector<CastTransportStatus>{TRANSPORT_VIDEO_UNINITIALIZED}, statuses_);
    cast_messages_.clear();
    EXPECT_TRUE(Deliver(Feedback(kAudioSsrc, 255, {})));
    ASSERT_EQ(1u, cast_messages_.size());
    EXPECT_EQ(kAudioSsrc + 1, cast_messages_[0].media_ssrc) << "audio feedback reached audio";
  }
}

TEST_F(CastTransportSenderImplTest, EncryptedFramesDecryptAndAnnounceThePlayoutDelay) {
  Create();
  InitializeBoth();
  EncodedFrame frame = Frame(258, 100);
  frame.new_playout_delay_ms = 400;
  transport_sender_->InsertFrame(kVideoSsrc, frame);
  ASSERT_EQ(1u, transport_.sent.size());
  const Packet& p = transport_.sent[0]->data;
  RtpCastHeader h;
  ASSERT_TRUE(RtpParser::ParsePacket(p.data(), p.size(), &h));
  EXPECT_EQ(400, h.new_playout_delay_ms) << "the encrypted frame keeps its new playout delay";

  EXPECT_EQ(frame.data, OpenSslCtr(std::string(p.begin() + h.header_length, p.end()), 258));
}

// What leaves the socket is AES-128-CTR of the whole frame, computed here by
// OpenSSL: the counter runs on across the packets a frame is cut into (a
// counter restarted per packet would repeat the key stream), and a packet
// sent again for a NACK carries the very same bytes behind its new sequence
// number.
TEST_F(CastTransportSenderImplTest, EncryptedPacketsCarryTheWholeFramesCtrStreamAndResendsRepeatIt) {
  Create();
  InitializeBoth();
  const EncodedFrame frame = Frame(258, 4000);
  transport_sender_->InsertFrame(kVideoSsrc, frame);
  const std::vector<RtpCastHeader> headers = transport_.Rtp();
  ASSERT_EQ(3u, headers.size()) << "a frame of several packets";
  std::string wire;
  for (size_t i = 0; i < headers.size(); ++i) {
    SCOPED_TRACE(i);
    const Packet& p = transport_.sent[i]->data;
    EXPECT_EQ(i, headers[i].packet_id);
    wire.append(p.begin() + headers[i].header_length, p.end());
  }
  EXPECT_TRUE(wire == OpenSslCtr(frame.data, 258)) << "the packets' payloads are not the frame's CTR stream";

  const Packet first_copy = transport_.sent[1]->data;
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  transport_.sent.clear();
  MissingFramesAndPacketsMap missing;
  missing[258 & 0xFF] = {1};  // frame ids go on the wire as their low 8 bits
  Deliver(Feedback(kVideoSsrc, 255, missing));
  ASSERT_EQ(1u, transport_.Rtp().size());
  // The same bytes but for a fresh sequence number (bytes 2-3): the payload
  // is not encrypted again with another counter.
  Packet resent = transport_.sent[0]->data;
  EXPECT_NE(Packet(resent.begin() + 2, resent.begin() + 4), Packet(first_copy.begin() + 2, first_copy.begin() + 4));
  resent[2] = first_copy[2];
  resent[3] = first_copy[3];
  EXPECT_TRUE(resent == first_copy) << "the resent packet differs from the first";
}

TEST_F(CastTransportSenderImplTest, UnencryptedFramesGoOutAsTheyAre) {
  Create();
  InitializeBoth(false);
  const EncodedFrame frame = Frame(1, 50);
  transport_sender_->InsertFrame(kAudioSsrc, frame);
  ASSERT_EQ(1u, transport_.sent.size());
  EXPECT_EQ(frame.data, std::string(transport_.sent[0]->data.end() - 50, transport_.sent[0]->data.end()));
  transport_sender_->InsertFrame(999, frame);  // no such stream: ignored
  EXPECT_EQ(1u, transport_.sent.size());
}

TEST_F(CastTransportSenderImplTest, IncomingPacketRouting) {
  Create();
  // Before any stream exists, even the receiver's RTCP is stale.
  EXPECT_FALSE(Deliver(Feedback(kVideoSsrc, 0, {})));
  InitializeBoth();
  EXPECT_TRUE(Deliver(Feedback(kVideoSsrc, 0, {})));
  EXPECT_EQ(1u, cast_messages_.size());
  // An RTP packet from a receiver SSRC goes to the packet callback.
  Packet rtp(20, 0);
  rtp[0] = 0x80;
  rtp[11] = kVideoSsrc + 1;
  EXPECT_TRUE(transport_sender_->PacketReceiverForTesting().Run(std::make_unique<Packet>(rtp)));
  EXPECT_EQ(1, packets_to_callback_);
  // Short and unknown packets are refused.
  EXPECT_FALSE(transport_sender_->PacketReceiverForTesting().Run(std::make_unique<Packet>(5, 0)));
  rtp[11] = 77;
  EXPECT_FALSE(transport_sender_->PacketReceiverForTesting().Run(std::make_unique<Packet>(rtp)));
}

TEST_F(CastTransportSenderImplTest, SsrcZeroIsNeverAccepted) {
  Create();
  // A video-only session: the audio receiver SSRC stayed 0.
  CastTransportRtpConfig audio = Config(kAudioSsrc, true);
  audio.feedback_ssrc = 0;
  transport_sender_->InitializeAudio(audio, OnCast(), RtcpRttCallback());
  transport_sender_->AddValidSsrc(0);
  Packet rtp(20, 0);
  rtp[0] = 0x80;  // SSRC 0
  EXPECT_FALSE(transport_sender_->PacketReceiverForTesting().Run(std::make_unique<Packet>(rtp)));
  EXPECT_FALSE(Deliver(RtcpBuilder(0).BuildRtcpFromReceiver(nullptr, nullptr, nullptr, nullptr, base::TimeDelta())));
  EXPECT_EQ(0, packets_to_callback_);
}

TEST_F(CastTransportSenderImplTest, NacksResendAndDuplicatesWithinARoundTripDoNot) {
  Create();
  InitializeBoth();
  // A round trip of 50 ms for audio: a sender report answered 50 ms later.
  transport_sender_->SendSenderReport(kAudioSsrc, clock_.NowTicks(), 0);
  const Packet& sr = transport_.sent.back()->data;
  const uint32_t seconds = static_cast<uint32_t>(sr[8] << 24 | sr[9] << 16 | sr[10] << 8 | sr[11]);
  const uint32_t fraction = static_cast<uint32_t>(sr[12] << 24 | sr[13] << 16 | sr[14] << 8 | sr[15]);
  clock_.Advance(base::TimeDelta::FromMilliseconds(50));
  RtcpReportBlock block;
  block.media_ssrc = kAudioSsrc;
  block.last_sr = (seconds << 16) | (fraction >> 16);
  Deliver(RtcpBuilder(kAudioSsrc + 1).BuildRtcpFromReceiver(&block, nullptr, nullptr, nullptr, base::TimeDelta()));

  transport_sender_->InsertFrame(kAudioSsrc, Frame(0, 3000));
  transport_.sent.clear();
  MissingFramesAndPacketsMap missing;
  missing[0] = {1};
  // A flood of the same NACK: one resend per round trip, not one per NACK.
  for (int i = 0; i < 10; ++i) Deliver(Feedback(kAudioSsrc, 255, missing));
  EXPECT_EQ(0u, transport_.Rtp().size()) << "packet 1 left less than a round trip ago";
  clock_.Advance(base::TimeDelta::FromMilliseconds(60));
  for (int i = 0; i < 10; ++i) Deliver(Feedback(kAudioSsrc, 255, missing));
  ASSERT_EQ(1u, transport_.Rtp().size());
  EXPECT_EQ(1, transport_.Rtp()[0].packet_id);
  // NACKs for frames long gone or never sent are ignored.
  missing.clear();
  missing[200] = {kRtcpCastAllPacketsLost};
  Deliver(Feedback(kAudioSsrc, 255, missing));
  EXPECT_EQ(1u, transport_.Rtp().size());
}

TEST_F(CastTransportSenderImplTest, VideoBehindUnacknowledgedAudioIsNotResent) {
  Create();
  InitializeBoth(false);
  // Packets are told apart by their frames' reference times.
  transport_sender_->InsertFrame(kAudioSsrc, Frame(0, 100));
  transport_sender_->InsertFrame(kVideoSsrc, Frame(0, 100));  // left after audio frame 0
  clock_.Advance(base::TimeDelta::FromMilliseconds(10));
  transport_sender_->InsertFrame(kAudioSsrc, Frame(1, 100));
  transport_sender_->InsertFrame(kVideoSsrc, Frame(1, 100));  // left after audio frame 1
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  MissingFramesAndPacketsMap both;
  both[0] = {kRtcpCastAllPacketsLost};
  both[1] = {kRtcpCastAllPacketsLost};
  auto resent_video_frames = [&] {
    transport_.sent.clear();
    Deliver(Feedback(kVideoSsrc, 255, both));
    std::vector<int> frames;
    for (const RtpCastHeader& h : transport_.Rtp()) frames.push_back(h.frame_id);
    return frames;
  };
  // Audio acknowledged up to frame 0 (no NACKs in that feedback): video
  // frame 1 left after audio the receiver has not acknowledged, so it is
  // taken to be still on its way.
  Deliver(Feedback(kAudioSsrc, 0, {}));
  EXPECT_EQ(std::vector<int>{0}, resent_video_frames());
  // Audio frame 1 acknowledged: now frame 1 is resent too.
  Deliver(Feedback(kAudioSsrc, 1, {}));
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ((std::vector<int>{0, 1}), resent_video_frames());
  // An older audio acknowledgement arriving late does not move the mark back.
  Deliver(Feedback(kAudioSsrc, 0, {}));
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ((std::vector<int>{0, 1}), resent_video_frames());
}

// An acknowledgement covers every older frame, and their retransmissions
// too: video that left after a resent older audio packet is free to be
// resent once a later audio frame is acknowledged, and when the sound stops
// no video waits for ever.
TEST_F(CastTransportSenderImplTest, AudioAcknowledgementCoversResentOlderAudio) {
  Create();
  InitializeBoth(false);
  // Packets are told apart by their frames' reference times.
  transport_sender_->InsertFrame(kAudioSsrc, Frame(0, 100));
  clock_.Advance(base::TimeDelta::FromMilliseconds(10));
  transport_sender_->InsertFrame(kAudioSsrc, Frame(1, 100));
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  MissingFramesAndPacketsMap audio_lost;
  audio_lost[0] = {kRtcpCastAllPacketsLost};
  Deliver(Feedback(kAudioSsrc, 255, audio_lost));  // audio frame 0 goes again
  transport_sender_->InsertFrame(kVideoSsrc, Frame(0, 100));  // left after that
  Deliver(Feedback(kAudioSsrc, 1, {}));  // the last audio frame: all sound arrived
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  transport_.sent.clear();
  MissingFramesAndPacketsMap video_lost;
  video_lost[0] = {kRtcpCastAllPacketsLost};
  Deliver(Feedback(kVideoSsrc, 255, video_lost));
  ASSERT_EQ(1u, transport_.Rtp().size()) << "no audio is in flight: nothing holds the video back";
  EXPECT_EQ(0, transport_.Rtp()[0].frame_id);
}

TEST_F(CastTransportSenderImplTest, EmptyEncryptedFrameSendsNothingAndShiftsNothing) {
  Create();
  InitializeBoth();
  transport_sender_->InsertFrame(kVideoSsrc, Frame(0, 100));
  transport_sender_->InsertFrame(kVideoSsrc, Frame(1, 0));
  transport_sender_->InsertFrame(kVideoSsrc, Frame(2, 200));
  ASSERT_EQ(2u, transport_.sent.size());
  transport_.sent.clear();
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  MissingFramesAndPacketsMap missing;
  missing[2] = {kRtcpCastAllPacketsLost};
  Deliver(Feedback(kVideoSsrc, 0, missing));
  ASSERT_EQ(1u, transport_.Rtp().size());
  EXPECT_EQ(2, transport_.Rtp()[0].frame_id);
  EXPECT_EQ(200u + 19u, transport_.sent[0]->data.size());
}

TEST_F(CastTransportSenderImplTest, RawEventsEveryIntervalEvenWhenEmpty) {
  Create(nullptr, true);
  InitializeBoth();
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(9));
  EXPECT_TRUE(raw_deliveries_.empty()) << "the first delivery comes one interval after construction";
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(std::vector<size_t>{0}, raw_deliveries_);
  transport_sender_->InsertFrame(kVideoSsrc, Frame(0, 3000));  // 3 packets sent
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(20));
  EXPECT_EQ((std::vector<size_t>{0, 3, 0}), raw_deliveries_);
}

TEST_F(CastTransportSenderImplTest, DestroyedInsideItsCastMessageCallback) {
  Create();
  InitializeBoth();
  transport_sender_->InsertFrame(kVideoSsrc, Frame(0, 30 * 1400));  // a burst timer is armed
  destroy_in_cast_callback_ = true;
  MissingFramesAndPacketsMap missing;
  missing[0] = {1};
  const PacketReceiverCallback receiver = transport_sender_->PacketReceiverForTesting();
  EXPECT_TRUE(receiver.Run(std::make_unique<Packet>(Feedback(kVideoSsrc, 0, missing)->data)));
  EXPECT_FALSE(transport_sender_);
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(100));  // the timer finds nobody
  // Packets arriving after teardown are refused.
  EXPECT_FALSE(receiver.Run(std::make_unique<Packet>(Feedback(kVideoSsrc, 0, {})->data)));
}

TEST_F(CastTransportSenderImplTest, DestroyedInsideItsRawEventsCallback) {
  Create(nullptr, true);
  InitializeBoth();
  destroy_in_raw_events_ = true;
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(50));
  EXPECT_FALSE(transport_sender_);
  EXPECT_EQ(1u, raw_deliveries_.size());
  EXPECT_EQ(0u, task_runner_->pending_count());
}

}  // namespace
}  // namespace cast
}  // namespace media
