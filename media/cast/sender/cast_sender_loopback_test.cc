// The whole sender on loopback: a CastSender with both streams over the real
// transport and UDP socket to the stand-in receiver (tests/receiver/), which
// reassembles, decrypts and writes what arrives; ffmpeg then decodes it.
// Real time: each test streams a few seconds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/message_loop/message_loop.h"
#include "base/threading/thread.h"
#include "base/time/default_tick_clock.h"
#include "gtest/gtest.h"
#include "media/cast/logging/simple_event_subscriber.h"
#include "media/cast/net/cast_transport_sender.h"
#include "media/cast/net/test/run_until.h"
#include "media/cast/sender/cast_sender_impl.h"
#include "media/cast/test/run_command.h"
#include "media/cast/test/synthetic_video.h"
#include "media/cast/test/tone_analysis.h"
#include "net/ip_endpoint.h"
#include "tests/receiver/receiver_harness.h"

namespace media {
namespace cast {
namespace {

using beamtide::testing::MediaStream;
using beamtide::testing::ReceiverHarness;
using beamtide::testing::ReceiverOptions;

constexpr uint32_t kAudioSsrc = 0x3001;
constexpr uint32_t kVideoSsrc = 0x3003;
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kSampleRate = 48000;
constexpr int kMinVideoBitrate = 300000;

std::vector<uint8_t> Bytes16(uint8_t seed) {
  std::vector<uint8_t> out(16);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(seed * 29 + i * 7);
  return out;
}

class CastSenderLoopbackTest : public testing::Test {
 protected:
  CastSenderLoopbackTest() : audio_thread_("cast-audio") {}
  ~CastSenderLoopbackTest() override {
    if (env_) env_->Logging()->RemoveRawEventSubscriber(&events_);
    sender_.reset();
    transport_.reset();
    audio_thread_.Stop();
    base::RunLoop().RunUntilIdle();
    if (raw_) fclose(raw_);
    std::remove(raw_path_.c_str());
  }

  void Start(const std::vector<std::string>& faults = {}, int max_delay_ms = 400, int min_delay_ms = 100) {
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

    ASSERT_TRUE(audio_thread_.Start());
    env_ = new CastEnvironment(std::make_unique<base::DefaultTickClock>(), loop_.task_runner(),
                               audio_thread_.task_runner(), nullptr);
    env_->Logging()->AddRawEventSubscriber(&events_);
    net::IPAddressNumber address;
    ASSERT_TRUE(net::ParseIPLiteralToNumber(receiver_->host(), &address));
    transport_ = CastTransportSender::Create(
        nullptr, env_->Clock(), net::IPEndPoint(), net::IPEndPoint(address, receiver_->mediaPort()),
        scoped_ptr<base::DictionaryValue>(), base::Bind([](CastTransportStatus) {}),
        base::Bind(
            [](std::vector<PacketEvent>* into, const std::vector<PacketEvent>& packets, const std::vector<FrameEvent>&) {
              into->insert(into->end(), packets.begin(), packets.end());
            },
            &packet_events_),
        base::TimeDelta::FromMilliseconds(100), PacketReceiverCallback(), loop_.task_runner());
    sender_ = CastSender::Create(env_, transport_.get());

    VideoSenderConfig video_config;
    video_config.ssrc = kVideoSsrc;
    video_config.receiver_ssrc = kVideoSsrc + 1;
    video_config.rtp_payload_type = 96;
    video_config.codec = CODEC_VIDEO_H264;
    video_config.min_bitrate = kMinVideoBitrate;
    video_config.max_bitrate = 2000000;
    video_config.start_bitrate = 1500000;
    if (fixed_bitrate_ > 0) {
      video_config.min_bitrate = video_config.max_bitrate = video_config.start_bitrate = fixed_bitrate_;
    }
    video_config.max_frame_rate = configured_fps_;
    video_config.min_playout_delay = base::TimeDelta::FromMilliseconds(min_delay_ms);
    video_config.max_playout_delay = base::TimeDelta::FromMilliseconds(max_delay_ms);
    video_config.max_keyframe_interval = 300;
    video_config.aes_key = std::string(video.aesKey.begin(), video.aesKey.end());
    video_config.aes_iv_mask = std::string(video.aesIvMask.begin(), video.aesIvMask.end());
    AudioSenderConfig audio_config;
    audio_config.ssrc = kAudioSsrc;
    audio_config.receiver_ssrc = kAudioSsrc + 1;
    audio_config.rtp_payload_type = 127;
    audio_config.codec = CODEC_AUDIO_AAC;
    audio_config.frequency = kSampleRate;
    audio_config.channels = 2;
    audio_config.bitrate = 128000;
    audio_config.min_playout_delay = base::TimeDelta::FromMilliseconds(min_delay_ms);
    audio_config.max_playout_delay = base::TimeDelta::FromMilliseconds(max_delay_ms);
    audio_config.aes_key = std::string(audio.aesKey.begin(), audio.aesKey.end());
    audio_config.aes_iv_mask = std::string(audio.aesIvMask.begin(), audio.aesIvMask.end());
    sender_->InitializeVideo(video_config, base::Bind([](OperationalStatus) {}),
                             CreateVideoEncodeAcceleratorCallback(), CreateVideoEncodeMemoryCallback());
    sender_->InitializeAudio(audio_config, base::Bind([](OperationalStatus) {}));
    ASSERT_TRUE(test::RunUntil([&] { return sender_->video_frame_input() && sender_->audio_frame_input(); }));
    raw_path_ = test::TempPath("loopback-source.nv12");
    raw_ = fopen(raw_path_.c_str(), "wb");
  }

  // Real-time capture loop: a video frame every capture interval (30 a
  // second unless a test says otherwise) and 10 ms of a 1 kHz sine every
  // 10 ms, through the frame inputs, until `seconds` have passed or, when
  // given, `done` holds.
  void Stream(double seconds, const std::function<bool()>& done = nullptr) {
    // Time lines continue from earlier calls: the stream stays monotonic.
    const base::TimeTicks now = base::TimeTicks::Now();
    video_base_ = now - VideoTimestamp(video_frames_);
    audio_base_ = now - base::TimeDelta::FromMicroseconds(audio_samples_ * 1000000 / kSampleRate);
    end_ = now + base::TimeDelta::FromSecondsD(seconds);
    NextVideo();
    NextAudio();
    ASSERT_TRUE(test::RunUntil([&] { return base::TimeTicks::Now() > end_ || (done && done()); },
                               base::TimeDelta::FromSecondsD(seconds + 60)));
    end_ = base::TimeTicks::Now();
  }

  // Waits until neither encoder holds a frame: everything captured has been
  // sent or dropped by the sender's own rules, and the counts are final.
  bool WaitForEncoders() {
    CastSenderImpl* impl = static_cast<CastSenderImpl*>(sender_.get());
    return test::RunUntil(
        [&] {
          return impl->video_sender_for_testing()->frames_in_encoder() == 0 &&
                 impl->audio_sender_for_testing()->GetNumberOfFramesInEncoder() == 0;
        },
        base::TimeDelta::FromSeconds(30));
  }

  base::TimeDelta VideoTimestamp(int frame) const {
    return base::TimeDelta::FromMicroseconds(int64_t{frame} * 1000000 / capture_fps_);
  }

  void NextVideo() {
    if (base::TimeTicks::Now() > end_) return;
    const base::TimeDelta timestamp = VideoTimestamp(video_frames_);
    scoped_refptr<VideoFrameInput> input = sender_->video_frame_input();
    scoped_refptr<VideoFrame> frame = input->MakeEncoderFrame(gfx::Size(kWidth, kHeight), timestamp);
    if (!frame) {
      frame = VideoFrame::WrapCVPixelBuffer(
          platform::PixelBuffer::create(kWidth, kHeight, platform::PixelFormat::k420v), timestamp);
    }
    if (noise_) {
      // Noise takes every bit it is offered.
      platform::PixelBuffer* buffer = frame->cv_pixel_buffer();
      for (size_t plane = 0; plane < buffer->planeCount(); ++plane) {
        uint8_t* p = buffer->planeBaseAddress(plane);
        const size_t bytes = buffer->planeBytesPerRow(plane) * buffer->planeHeight(plane);
        for (size_t k = 0; k < bytes; ++k) {
          noise_seed_ = noise_seed_ * 1664525 + 1013904223;
          p[k] = static_cast<uint8_t>(noise_seed_ >> 24);
        }
      }
    } else {
      test::FillMovingPattern(frame->cv_pixel_buffer(), video_frames_);
    }
    if (raw_) test::AppendNv12(*frame->cv_pixel_buffer(), raw_);
    input->InsertRawVideoFrame(frame, base::TimeTicks::Now());
    ++video_frames_;
    loop_.task_runner()->PostDelayedTask(
        FROM_HERE, base::Bind([](CastSenderLoopbackTest* t) { t->NextVideo(); }, base::Unretained(this)),
        video_base_ + VideoTimestamp(video_frames_) - base::TimeTicks::Now());
  }

  void NextAudio() {
    if (base::TimeTicks::Now() > end_) return;
    const int kFrames = kSampleRate / 100;
    auto bus = AudioBus::Create(2, kFrames);
    for (int i = 0; i < kFrames; ++i) {
      const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * (audio_samples_ + i) / kSampleRate));
      bus->channel(0)[i] = bus->channel(1)[i] = v;
    }
    const base::TimeTicks recorded = audio_base_ + base::TimeDelta::FromMicroseconds(audio_samples_ * 1000000 / kSampleRate);
    audio_samples_ += kFrames;
    sender_->audio_frame_input()->InsertAudio(std::move(bus), recorded);
    loop_.task_runner()->PostDelayedTask(
        FROM_HERE, base::Bind([](CastSenderLoopbackTest* t) { t->NextAudio(); }, base::Unretained(this)),
        audio_base_ + base::TimeDelta::FromMicroseconds(audio_samples_ * 1000000 / kSampleRate) - base::TimeTicks::Now());
  }

  // Streams noise at a fixed 1 Mbit/s with 15 frames a second configured and
  // `capture_fps` captured; every one-second window of video packets sent
  // that starts a second or more after the first stays within 125,000
  // bytes.
  void ExpectVideoWithinItsBitRateOnTheWire(int capture_fps) {
    configured_fps_ = 15;
    capture_fps_ = capture_fps;
    fixed_bitrate_ = 1000000;
    noise_ = true;
    ASSERT_NO_FATAL_FAILURE(Start({}, 400, 400));
    Stream(4.0);
    ASSERT_TRUE(WaitForEncoders());
    ASSERT_TRUE(WaitForDelivery("video", kVideoSsrc));
    // The transport reports what it sent every 100 ms: wait until it has
    // reported as many packets as the receiver got.
    const int received = receiver_->mediaStream("video", false)["packets_received"].get<int>();
    ASSERT_TRUE(test::RunUntil([&] { return int(VideoPacketsSent().size()) >= received; },
                               base::TimeDelta::FromSeconds(20)));
    std::vector<PacketEvent> sent = VideoPacketsSent();
    std::sort(sent.begin(), sent.end(),
              [](const PacketEvent& a, const PacketEvent& b) { return a.timestamp < b.timestamp; });
    ASSERT_GT(sent.size(), 60u);
    const base::TimeDelta kWindow = base::TimeDelta::FromSeconds(1);
    size_t worst = 0;
    int windows = 0;
    for (size_t begin = 0; begin < sent.size(); ++begin) {
      if (sent[begin].timestamp - sent.front().timestamp < kWindow) continue;
      if (sent.back().timestamp - sent[begin].timestamp < kWindow) break;
      size_t bytes = 0;
      for (size_t i = begin; i < sent.size() && sent[i].timestamp - sent[begin].timestamp < kWindow; ++i) {
        bytes += sent[i].size;
      }
      worst = std::max(worst, bytes);
      ++windows;
    }
    std::printf("%d frames a second, 15 configured: the fullest one-second window on the wire held %zu bytes\n",
                capture_fps, worst);
    EXPECT_GT(windows, 10);
    EXPECT_LE(worst, 125000u);
  }

  // Video packets the transport reports it sent or sent again.
  std::vector<PacketEvent> VideoPacketsSent() const {
    std::vector<PacketEvent> out;
    for (const PacketEvent& e : packet_events_) {
      if (e.media_type == VIDEO_EVENT && (e.type == PACKET_SENT_TO_NETWORK || e.type == PACKET_RETRANSMITTED)) {
        out.push_back(e);
      }
    }
    return out;
  }

  // Waits until the receiver has every frame handed to the transport.
  bool WaitForDelivery(const char* kind, uint32_t ssrc) {
    return test::RunUntil(
        [&] {
          const int sent = FramesSent(ssrc);
          const nlohmann::json s = receiver_->mediaStream(kind, false);
          return !s.is_null() && s["frames_complete"].get<int>() >= sent && sent > 0;
        },
        base::TimeDelta::FromSeconds(20));
  }

  int FramesSent(uint32_t ssrc) {
    std::vector<FrameEvent> events;
    events_.GetFrameEventsAndReset(&events);
    for (const FrameEvent& e : events) encoded_.push_back(e);
    int n = 0;
    for (const FrameEvent& e : encoded_) {
      if (e.type == FRAME_ENCODED && e.media_type == (ssrc == kVideoSsrc ? VIDEO_EVENT : AUDIO_EVENT)) ++n;
    }
    return n;
  }

  // The receiver's video decodes; with `frames` given, it holds that many
  // pictures, and when that is every one captured they are compared with
  // their sources.
  void ExpectVideoDecodes(int frames = -1) {
    if (raw_) {
      fclose(raw_);
      raw_ = nullptr;
    }
    const std::string path = receiver_->mediaOutputPath("video");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ("", test::RunCommand("ffmpeg -v error -i " + path + " -f null - 2>&1"));
    std::string probe = test::RunCommand("ffprobe -v error -select_streams v -show_entries "
                                         "stream=codec_name,profile,width,height -of default=nw=1 " + path + " 2>&1");
    EXPECT_NE(std::string::npos, probe.find("codec_name=h264")) << probe;
    EXPECT_NE(std::string::npos, probe.find("width=320")) << probe;
    if (frames < 0) return;
    const std::string count = test::RunCommand("ffprobe -v error -count_frames -select_streams v -show_entries "
                                               "stream=nb_read_frames -of csv=p=0 " + path + " 2>&1");
    EXPECT_EQ(std::to_string(frames), count.substr(0, count.find_first_of("\n,"))) << "every frame sent decodes";
    if (frames != video_frames_) return;
    // Every captured frame arrived: compare the pictures.
    const std::string decoded = test::TempPath("loopback-decoded.nv12");
    test::RunCommand("ffmpeg -v error -y -i " + path + " -f rawvideo -pix_fmt nv12 " + decoded + " 2>&1");
    std::string psnr = test::RunCommand("ffmpeg -f rawvideo -pix_fmt nv12 -s 320x240 -i " + decoded +
                                        " -f rawvideo -pix_fmt nv12 -s 320x240 -i " + raw_path_ +
                                        " -lavfi psnr -f null - 2>&1 | grep -o 'average:[0-9.]*'");
    std::remove(decoded.c_str());
    const size_t at = psnr.find("average:");
    ASSERT_NE(std::string::npos, at) << psnr;
    EXPECT_GT(std::stod(psnr.substr(at + 8)), 30.0) << psnr;
  }

  void ExpectToneDecodes() {
    const std::string path = receiver_->mediaOutputPath("audio");
    ASSERT_FALSE(path.empty());
    std::string probe = test::RunCommand("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels "
                                         "-of default=nw=1 " + path + " 2>&1");
    EXPECT_NE(std::string::npos, probe.find("profile=LC")) << probe;
    EXPECT_NE(std::string::npos, probe.find("sample_rate=48000")) << probe;
    EXPECT_NE(std::string::npos, probe.find("channels=2")) << probe;
    const std::string pcm = test::TempPath("loopback-tone.f32");
    EXPECT_EQ("", test::RunCommand("ffmpeg -v error -y -i " + path + " -af 'pan=mono|c0=c0' -f f32le " + pcm + " 2>&1"));
    std::vector<float> samples = test::ReadFloats(pcm);
    std::remove(pcm.c_str());
    ASSERT_GT(samples.size(), size_t(kSampleRate / 2));
    std::vector<float> middle(samples.begin() + 4096, samples.end() - 2048);
    const test::Tone tone = test::MeasureTone(middle, kSampleRate);
    EXPECT_NEAR(1000, tone.frequency, 10);
    EXPECT_NEAR(0.5 / std::sqrt(2.0), tone.rms, 0.05);
  }

  base::MessageLoopForIO loop_;
  base::Thread audio_thread_;
  scoped_refptr<CastEnvironment> env_;
  std::unique_ptr<ReceiverHarness> receiver_;
  scoped_ptr<CastTransportSender> transport_;
  scoped_ptr<CastSender> sender_;
  SimpleEventSubscriber events_;
  std::vector<FrameEvent> encoded_;
  // What the transport reports of the packets it sent, every 100 ms.
  std::vector<PacketEvent> packet_events_;
  base::TimeTicks video_base_, audio_base_, end_;
  int video_frames_ = 0;
  int64_t audio_samples_ = 0;
  // The video stream's configured frame rate, the rate frames come at, a
  // fixed bit rate (0: adaptive), and noise pictures.
  int configured_fps_ = 30;
  int capture_fps_ = 30;
  int fixed_bitrate_ = 0;
  bool noise_ = false;
  uint32_t noise_seed_ = 1;
  std::string raw_path_;
  FILE* raw_ = nullptr;
};

// Every frame the sender sent arrives and decodes. How many it sends is the
// machine's to decide: a loaded one backs the encoder up until the sender
// drops frames by its own rules (tested on the manual clock). A dropped
// frame shifts the picture-by-picture comparison, so the pictures are
// compared when every frame was sent; a generous playout delay makes that
// the usual case.
TEST_F(CastSenderLoopbackTest, VideoAndToneDecodeAtTheReceiver) {
  ASSERT_NO_FATAL_FAILURE(Start({}, 400, 400));
  Stream(2.0);
  ASSERT_TRUE(WaitForEncoders());
  ASSERT_TRUE(WaitForDelivery("video", kVideoSsrc));
  ASSERT_TRUE(WaitForDelivery("audio", kAudioSsrc));
  ExpectVideoDecodes(FramesSent(kVideoSsrc));
  ExpectToneDecodes();
}

TEST_F(CastSenderLoopbackTest, TenPercentLossStillDecodes) {
  ASSERT_NO_FATAL_FAILURE(Start({"rtp-drop=10,seed=7"}));
  Stream(2.0);
  ASSERT_TRUE(WaitForEncoders());
  ASSERT_TRUE(WaitForDelivery("video", kVideoSsrc));
  ASSERT_TRUE(WaitForDelivery("audio", kAudioSsrc));
  EXPECT_GT(receiver_->mediaStream("video", false)["retransmissions_seen"].get<int>(), 0);
  ExpectVideoDecodes();
  ExpectToneDecodes();
}

// Under loss the sender drops sound (its in-flight rules), but the audio
// stream's clock keeps pace with the wall clock: over 20 s at 25 % packet
// loss, the RTP timestamps of its sender reports advance at 48,000 per
// second of their NTP time (within 0.5 %), the first second included, so a
// receiver that places sound by them keeps it in step with the video.
TEST_F(CastSenderLoopbackTest, AudioClockKeepsTheTimeBaseUnderLoss) {
  ASSERT_NO_FATAL_FAILURE(Start({"rtp-drop=25,seed=7"}));
  Stream(20.0);
  const nlohmann::json reports = receiver_->mediaStream("audio", false)["sender_report_log"];
  ASSERT_GT(reports.size(), 20u);
  // Least squares over all the reports.
  const double t0 = reports[0][0].get<double>();
  double n = 0, st = 0, sr = 0, stt = 0, str = 0;
  int64_t unwrapped = 0;
  uint32_t previous = reports[0][1].get<uint32_t>();
  for (const nlohmann::json& r : reports) {
    const uint32_t rtp = r[1].get<uint32_t>();
    unwrapped += static_cast<int32_t>(rtp - previous);
    previous = rtp;
    const double t = r[0].get<double>() - t0;
    n += 1;
    st += t;
    sr += static_cast<double>(unwrapped);
    stt += t * t;
    str += t * static_cast<double>(unwrapped);
  }
  ASSERT_GT(n, 10);
  EXPECT_NEAR(kSampleRate, (n * str - st * sr) / (n * stt - st * st), kSampleRate * 0.005);
}

// The video stays within its data rate on the wire: noise (which takes
// every bit it is offered) at a fixed 1 Mbit/s, 15 frames a second
// configured, captured at that rate and at twice it. Every one-second
// window that starts a second or more after the first video packet holds
// at most 125,000 bytes of video packets as they left the socket (RTP and
// cast headers included, retransmissions too). The first second is left
// out: it carries the key frame, which the encoder may let take most of a
// second's budget on top of the rate, while it learns the interval the
// frames come at.
TEST_F(CastSenderLoopbackTest, FramesAtTheConfiguredRateKeepTheBitRateOnTheWire) {
  ExpectVideoWithinItsBitRateOnTheWire(15);
}

TEST_F(CastSenderLoopbackTest, FasterFramesThanConfiguredKeepTheBitRateOnTheWire) {
  ExpectVideoWithinItsBitRateOnTheWire(30);
}

// A receiver that stops acknowledging: the in-flight limits drop frames and
// the playout delay goes up (by four round trips, so its feedback comes
// late too: loopback round trips are too short to move it).
TEST_F(CastSenderLoopbackTest, WithheldAcknowledgementsDropFramesAndRaiseTheDelay) {
  ASSERT_NO_FATAL_FAILURE(Start({"ack-withhold=15", "ack-delay=60"}));
  VideoSender* video = static_cast<CastSenderImpl*>(sender_.get())->video_sender_for_testing();
  const base::TimeDelta initial = video->target_playout_delay();
  // The delay goes up at the first drop once a round trip was measured;
  // on a loaded machine that may take longer than usual.
  Stream(30.0, [&] { return video->target_playout_delay() > initial; });
  EXPECT_GT(video->target_playout_delay(), initial);
  Stream(0.5);
  ASSERT_TRUE(WaitForEncoders());
  EXPECT_LT(FramesSent(kVideoSsrc), video_frames_) << "frames were dropped";
}

// A receiver that acknowledges at a limited rate: congestion control asks
// for less. Each acknowledgement empties the sender's buffer, so the rate
// asked jumps up right after one and falls while the frames after it wait
// for the next: a sawtooth, one tooth per acknowledgement. Where the last
// frame lands on it depends on the machine's timing, so each phase is
// judged as a whole: the prompt phase by its median over its last second,
// the slow one by its lowest rate. What is judged is the sender's answer to
// the acknowledgements it saw, not the rate a machine lets it reach: the
// slow phase's frames waited at least four times as long for their
// acknowledgements as the prompt phase's, and the sender asked less than
// half the rate it had asked while they were prompt, whatever that was (or
// its minimum).
TEST_F(CastSenderLoopbackTest, SlowAcknowledgementsLowerTheBitRate) {
  ASSERT_NO_FATAL_FAILURE(Start({}, 1000));
  Stream(2.0);
  const base::TimeTicks slow_from = base::TimeTicks::Now();
  ASSERT_TRUE(receiver_->setFault("ack-rate", {{"per_second", 2.0}}));
  Stream(2.0);
  FramesSent(kVideoSsrc);
  // The rate asked for each frame and when it was sent, and when each frame
  // was acknowledged, as the sender logged them.
  std::map<uint32_t, base::TimeTicks> sent_at, acked_at;
  std::vector<std::pair<base::TimeTicks, int>> rates;
  for (const FrameEvent& e : encoded_) {
    if (e.media_type != VIDEO_EVENT) continue;
    if (e.type == FRAME_ENCODED) {
      sent_at[e.frame_id] = e.timestamp;
      rates.emplace_back(e.timestamp, e.target_bitrate);
    }
    if (e.type == FRAME_ACK_RECEIVED && !acked_at.count(e.frame_id)) acked_at[e.frame_id] = e.timestamp;
  }
  // How long the frames sent in each phase waited for the acknowledgement
  // that covered them (an acknowledgement covers the frames before it).
  std::vector<int64_t> prompt_waits, slow_waits;
  for (const auto& [id, sent] : sent_at) {
    auto ack = acked_at.lower_bound(id);
    if (ack == acked_at.end()) continue;
    (sent < slow_from ? prompt_waits : slow_waits).push_back((ack->second - sent).InMicroseconds());
  }
  ASSERT_GT(prompt_waits.size(), 20u);
  ASSERT_GT(slow_waits.size(), 5u);
  std::sort(prompt_waits.begin(), prompt_waits.end());
  std::sort(slow_waits.begin(), slow_waits.end());
  const int64_t prompt_wait = prompt_waits[prompt_waits.size() / 2];
  const int64_t slow_wait = slow_waits[slow_waits.size() / 2];

  std::vector<int> last_prompt_second;
  int lowest_slow = std::numeric_limits<int>::max();
  for (const auto& [when, bitrate] : rates) {
    if (when < slow_from && when > slow_from - base::TimeDelta::FromSeconds(1)) last_prompt_second.push_back(bitrate);
    if (when >= slow_from) lowest_slow = std::min(lowest_slow, bitrate);
  }
  ASSERT_GT(last_prompt_second.size(), 10u);
  std::sort(last_prompt_second.begin(), last_prompt_second.end());
  const int prompt = last_prompt_second[last_prompt_second.size() / 2];
  std::printf("acknowledged after %.1f ms: rate %d; after %.1f ms: lowest %d\n", prompt_wait / 1000.0, prompt,
              slow_wait / 1000.0, lowest_slow);
  ASSERT_GE(slow_wait, 4 * prompt_wait) << "the receiver's acknowledgements did not slow down";
  // Less than half, or as low as the sender may go.
  EXPECT_TRUE(lowest_slow < prompt / 2 || lowest_slow == kMinVideoBitrate)
      << "waiting for acknowledgements lowers the rate";
}

}  // namespace
}  // namespace cast
}  // namespace media
