#include "media/cast/sender/h264_vt_encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/time/simple_test_tick_clock.h"
#include "media/cast/net/rtp/rtp_defines.h"
#include "media/cast/test/fake_single_thread_task_runner.h"
#include "media/cast/test/run_command.h"
#include "media/cast/test/synthetic_video.h"
#include "platform/media/compression_session.h"
#include "platform/media/format_description.h"

namespace media {
namespace cast {
namespace {

base::TimeDelta Ms(int64_t ms) { return base::TimeDelta::FromMilliseconds(ms); }

class EncoderFixture : public ::testing::Test {
 protected:
  EncoderFixture() : runner_(new test::FakeSingleThreadTaskRunner(&clock_)) {
    clock_.Advance(base::TimeDelta::FromSeconds(100));
    auto env_clock = std::make_unique<base::SimpleTestTickClock>();
    env_clock_ = env_clock.get();
    env_clock_->SetNowTicks(clock_.NowTicks());
    env_ = new CastEnvironment(std::move(env_clock), runner_, nullptr, nullptr);
    config_.codec = CODEC_VIDEO_H264;
    config_.max_bitrate = 4000000;
    config_.min_bitrate = 300000;
    config_.start_bitrate = 1000000;
    config_.max_keyframe_interval = 1000;
  }
  ~EncoderFixture() override {
    encoder_.reset();
    runner_->RunTasks();
  }
  void Make(const VideoToolboxGlue* glue = VideoToolboxGlue::Get(),
            const H264VideoToolboxEncoder::DeviceFacts& device = {"x86_64", true, false}) {
    encoder_ = std::make_unique<H264VideoToolboxEncoder>(
        env_, config_, base::Bind(&EncoderFixture::OnStatus, base::Unretained(this)), glue, device);
    runner_->RunTasks();
  }

 public:
  void OnStatus(OperationalStatus status) { statuses_.push_back(status); }
  void OnFrame(scoped_ptr<SenderEncodedFrame> frame) { frames_.push_back(std::move(frame)); }
  void RunTasks() { runner_->RunTasks(); }

 protected:
  scoped_refptr<VideoFrame> Picture(int w, int h, int t) {
    auto buffer = platform::PixelBuffer::create(w, h, platform::PixelFormat::k420v);
    test::FillMovingPattern(buffer.get(), t);
    if (reference_) test::AppendNv12(*buffer, reference_);
    return VideoFrame::WrapCVPixelBuffer(buffer, base::TimeDelta::FromMicroseconds(int64_t{t} * 33333));
  }
  bool Encode(int w, int h, int t) {
    return encoder_->EncodeVideoFrame(Picture(w, h, t), env_clock_->NowTicks() + Ms(33 * t),
                                      base::Bind(&EncoderFixture::OnFrame, base::Unretained(this)));
  }
  void Flush() {
    encoder_->EmitFrames();
    runner_->RunTasks();
  }
  std::string Stream() const {
    std::string s;
    for (const auto& f : frames_)
      if (f) s += f->data;
    return s;
  }

  base::SimpleTestTickClock clock_;
  base::SimpleTestTickClock* env_clock_;
  scoped_refptr<test::FakeSingleThreadTaskRunner> runner_;
  scoped_refptr<CastEnvironment> env_;
  VideoSenderConfig config_;
  std::unique_ptr<H264VideoToolboxEncoder> encoder_;
  std::vector<OperationalStatus> statuses_;
  std::vector<scoped_ptr<SenderEncodedFrame>> frames_;
  FILE* reference_ = nullptr;
};

using H264VideoToolboxEncoderTest = EncoderFixture;

TEST_F(H264VideoToolboxEncoderTest, FirstFrameMakesTheSessionAndNumbersFrames) {
  Make();
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_INITIALIZED}), statuses_);
  EXPECT_FALSE(encoder_->has_session());
  for (int t = 0; t < 4; ++t) ASSERT_TRUE(Encode(320, 240, t));
  Flush();
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_INITIALIZED, STATUS_CODEC_REINIT_PENDING, STATUS_INITIALIZED}),
            statuses_);
  ASSERT_EQ(4u, frames_.size());
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(frames_[i]);
    EXPECT_EQ(i, frames_[i]->frame_id);
    EXPECT_EQ(i == 0 ? EncodedFrame::kKey : EncodedFrame::kDependent, frames_[i]->dependency);
    EXPECT_EQ(i == 0 ? 0u : i - 1, frames_[i]->referenced_frame_id);
    EXPECT_EQ(uint32_t(uint64_t{i} * 33333 * 90000 / 1000000), frames_[i]->rtp_timestamp);
    EXPECT_EQ(-1.0, frames_[i]->deadline_utilization);
  }
  // Key frame: SPS and PPS behind 4-byte start codes, then the slices
  // behind 3-byte ones; other frames begin with a 3-byte start code.
  const std::string& key = frames_[0]->data;
  ASSERT_GT(key.size(), 8u);
  EXPECT_EQ(std::string("\0\0\0\1", 4), key.substr(0, 4));
  EXPECT_EQ(7, key[4] & 0x1F);
  const size_t pps = key.find(std::string("\0\0\0\1", 4), 4);
  ASSERT_NE(std::string::npos, pps);
  EXPECT_EQ(8, key[pps + 4] & 0x1F);
  EXPECT_NE(std::string::npos, key.find(std::string("\0\0\1", 3), pps + 4));
  EXPECT_EQ(std::string("\0\0\1", 3), frames_[1]->data.substr(0, 3));
  // Empty or missing frames are refused.
  auto empty = platform::PixelBuffer::create(2, 2, platform::PixelFormat::k420v);
  scoped_refptr<VideoFrame> none;
  EXPECT_FALSE(encoder_->EncodeVideoFrame(none, env_clock_->NowTicks(),
                                          base::Bind(&EncoderFixture::OnFrame, base::Unretained(this))));
}

// The bytes handed to the sender for a one-macroblock picture (one slice
// whatever x264's thread count): the key frame carries SPS and PPS behind
// 4-byte start codes and its slice behind a 3-byte one; the next frame is
// one slice. Pinned so that a change in how the encoder's output reaches
// the frame cannot alter what is sent.
TEST_F(H264VideoToolboxEncoderTest, FrameBytesOfASmallFixture) {
  Make();
  for (int t = 0; t < 2; ++t) ASSERT_TRUE(Encode(16, 16, t));
  Flush();
  ASSERT_EQ(2u, frames_.size());
  std::string hex[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(frames_[i]);
    for (unsigned char c : frames_[i]->data) {
      char b[3];
      snprintf(b, sizeof b, "%02x", c);
      hex[i] += b;
    }
  }
  EXPECT_EQ(
      // SPS
      "00000001" "674d4014da7a6a02020280000003008000001e478a1550"
      // PPS
      "00000001" "68ef3c80"
      // IDR slice
      "000001"
      "658884057ff33ad8dd644ac8fc8c8dee7eac5af9b8d9769a2d835e4cd628e0ac4f7a58ce85305dd5585ecf1b"
      "e2a4eea9537169f8a8ec366a9d724b1cfcf27cc33c2e590063eb910880badcbcbc488d6f412bc96706dade33"
      "0bc2da05db9d46465ab344ddcfc80db2bcb4b9277f575486d36822095e90eb6387352f9ed9a83f7d0dc6c6d2"
      "0a4e3f57be730a0b1a09ef0affe9060f3896c6c226f7e924774d1f8ee663c18282194aa95be22b2aa8ed758c"
      "04f1d743ce3d4a1bd3e59c0fcd2ffe90f0be29e252bbe497db105e189cbcb8e0bdec4db315e7c9f9d9c6f9b0"
      "97933a730d0ae0306ad271d3733cf1",
      hex[0]);
  EXPECT_EQ(
      // P slice
      "000001"
      "419a2620afff97fe8117183737a8e0bdc9078ab483a851c821be04e94c0dd15f95e41f4d4b40748dd73e6cb7"
      "63c88f544f61bfd83b2aa15e96178f193d970a92b26a3fe64afce7382ea2bdca1da23372d65c56d5bb897511"
      "243a9e4854fcbb9654458e17da7bc8e472171d4e30c3495056d0ab0a520c18f1968982c1471a5cc8e4200fef"
      "0ef870e365b626a936da15783d41842ea681d1e29d68530b1e1cca18778b1262820c6e68a0a7669638f977e3"
      "a7bb912294eec2a75bd3fe17",
      hex[1]);
}

// ffprobe and ffmpeg judge the stream: it decodes without errors across a
// size change, is Main profile without B-frames in BT.709 video range, has
// IDR pictures exactly where frames say key, and resembles its source.
// A frame's RTP timestamp is its media time in 90 kHz ticks, computed in
// saturating arithmetic: the value sent on the wire is the one the video
// sender logs at capture, however far out the frame's time lies.
TEST_F(H264VideoToolboxEncoderTest, RtpTimestampsOfFarOutTimes) {
  struct Case {
    const char* name;
    int64_t timestamp_us;
    uint32_t expected;
  };
  const Case cases[] = {
      {"zero", 0, 0},
      {"one frame at 30 fps", 33333, 2999},
      {"one second", 1000000, 90000},
      {"before the origin", -1000000, static_cast<uint32_t>(-90000)},
      // Times past 2^63 / 90,000 us (about 3 years) overflow a plain product.
      {"past the product's range", int64_t{1} << 50, 2077252342},
      {"the largest time", std::numeric_limits<int64_t>::max(), 2077252342},
  };
  Make();
  for (const Case& c : cases) {
    auto buffer = platform::PixelBuffer::create(64, 48, platform::PixelFormat::k420v);
    test::FillMovingPattern(buffer.get(), 0);
    ASSERT_TRUE(encoder_->EncodeVideoFrame(
        VideoFrame::WrapCVPixelBuffer(buffer, base::TimeDelta::FromMicroseconds(c.timestamp_us)),
        env_clock_->NowTicks(), base::Bind(&EncoderFixture::OnFrame, base::Unretained(this))));
  }
  Flush();
  ASSERT_EQ(std::size(cases), frames_.size());
  for (size_t i = 0; i < frames_.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(frames_[i]);
    EXPECT_EQ(cases[i].expected, frames_[i]->rtp_timestamp);
  }
}

TEST_F(H264VideoToolboxEncoderTest, RealDecoderAcceptsTheStream) {
  const std::string raw = test::TempPath("source.nv12");
  const std::string h264 = test::TempPath("stream.h264");
  reference_ = fopen(raw.c_str(), "wb");
  ASSERT_TRUE(reference_);
  Make();
  const int kFrames = 24;
  for (int t = 0; t < kFrames; ++t) {
    if (t == 12) encoder_->GenerateKeyFrame();
    ASSERT_TRUE(Encode(320, 240, t));
  }
  Flush();
  fclose(reference_);
  reference_ = nullptr;
  ASSERT_EQ(size_t(kFrames), frames_.size());
  std::string first_part = Stream();
  {
    FILE* f = fopen(h264.c_str(), "wb");
    fwrite(first_part.data(), 1, first_part.size(), f);
    fclose(f);
  }
  std::string probe = test::RunCommand("ffprobe -v error -select_streams v -show_entries "
                                       "stream=profile,has_b_frames,color_space,color_range,color_primaries,width,height "
                                       "-of default=nw=1 " + h264 + " 2>&1");
  EXPECT_NE(std::string::npos, probe.find("profile=Main")) << probe;
  EXPECT_NE(std::string::npos, probe.find("has_b_frames=0")) << probe;
  EXPECT_NE(std::string::npos, probe.find("color_range=tv")) << probe;
  EXPECT_NE(std::string::npos, probe.find("color_space=bt709")) << probe;
  EXPECT_NE(std::string::npos, probe.find("color_primaries=bt709")) << probe;
  std::string types = test::RunCommand("ffprobe -v error -show_entries frame=key_frame,pict_type -of csv=p=0 " +
                                       h264 + " 2>&1");
  std::istringstream lines(types);
  std::string line;
  int index = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(index);
    ASSERT_LT(index, kFrames);
    const bool key = frames_[index]->dependency == EncodedFrame::kKey;
    EXPECT_EQ(key ? "1,I" : "0,P", line);
    ++index;
  }
  EXPECT_EQ(kFrames, index);
  EXPECT_EQ(EncodedFrame::kKey, frames_[12]->dependency);
  // PSNR of the decoded pictures against the source, both as raw NV12 so
  // that frames pair up by position.
  const std::string decoded = test::TempPath("decoded.nv12");
  EXPECT_EQ("", test::RunCommand("ffmpeg -v error -y -i " + h264 + " -f rawvideo -pix_fmt nv12 " + decoded + " 2>&1"));
  std::string psnr = test::RunCommand("ffmpeg -f rawvideo -pix_fmt nv12 -s 320x240 -i " + decoded +
                                      " -f rawvideo -pix_fmt nv12 -s 320x240 -i " + raw +
                                      " -lavfi psnr -f null - 2>&1 | grep -o 'average:[0-9.]*'");
  std::remove(decoded.c_str());
  const size_t at = psnr.find("average:");
  ASSERT_NE(std::string::npos, at) << psnr;
  EXPECT_GT(std::stod(psnr.substr(at + 8)), 32.0) << psnr;

  // Across a size change and back, the stream still decodes without error.
  for (int t = 0; t < 4; ++t) ASSERT_TRUE(Encode(160, 120, t));
  for (int t = 0; t < 4; ++t) ASSERT_TRUE(Encode(320, 240, t));
  Flush();
  ASSERT_EQ(size_t(kFrames + 8), frames_.size());
  EXPECT_EQ(EncodedFrame::kKey, frames_[kFrames]->dependency);
  EXPECT_EQ(EncodedFrame::kKey, frames_[kFrames + 4]->dependency);
  std::string whole = Stream();
  {
    FILE* f = fopen(h264.c_str(), "wb");
    fwrite(whole.data(), 1, whole.size(), f);
    fclose(f);
  }
  EXPECT_EQ("", test::RunCommand("ffmpeg -v error -i " + h264 + " -f null - 2>&1"));
  std::string count = test::RunCommand("ffprobe -v error -count_frames -show_entries stream=nb_read_frames "
                                       "-of csv=p=0 " + h264 + " 2>&1");
  EXPECT_EQ(std::to_string(kFrames + 8), count.substr(0, count.find_first_of("\n,")));
  std::remove(raw.c_str());
  std::remove(h264.c_str());
}

// Frames that come faster than the configured rate share the same bits per
// second: noise (which uses every bit offered) at 1 Mbit/s with 15 fps
// configured, fed at 15 and at 30 fps, stays within the data-rate limit of
// 125,000 bytes in every second that starts after the first (which carries
// the key frame while the encoder learns the frame interval), counted as the
// transport sends the frames: with the RTP and cast headers of every packet.
// The bytes a frame of `size` bytes takes on the wire: the packetiser cuts
// it into size / max_length + 1 packets, each with its RTP header, cast
// header and playout-delay extension.
size_t OnTheWire(size_t size) {
  const size_t header = kRtpHeaderLength + kCastHeaderLength + kAdaptivePlayoutDelayExtensionLength;
  const size_t max_length = kDefaultMaxRtpPacketLength - kRtpCastHeaderReserve - kAdaptivePlayoutDelayExtensionLength;
  return size + (size / max_length + 1) * header;
}

// Encodes `seconds` of noise (which takes every bit it is offered) at
// `input_fps`, then answers the most bytes any one-second window of frames
// that begins at 1 s or later takes on the wire; every such window that is
// whole must use at least `least` of them.
size_t FullestSecondOfNoise(EncoderFixture* f, H264VideoToolboxEncoder* encoder, base::SimpleTestTickClock* clock,
                            std::vector<scoped_ptr<SenderEncodedFrame>>* frames, int seconds, int input_fps,
                            size_t least) {
  uint32_t seed = 1;
  const base::TimeTicks origin = clock->NowTicks();
  for (int i = 0; i < seconds * input_fps; ++i) {
    auto buffer = platform::PixelBuffer::create(320, 240, platform::PixelFormat::k420v);
    for (size_t plane = 0; plane < buffer->planeCount(); ++plane) {
      uint8_t* p = buffer->planeBaseAddress(plane);
      const size_t bytes = buffer->planeBytesPerRow(plane) * buffer->planeHeight(plane);
      for (size_t k = 0; k < bytes; ++k) {
        seed = seed * 1664525 + 1013904223;
        p[k] = static_cast<uint8_t>(seed >> 24);
      }
    }
    const base::TimeDelta at = base::TimeDelta::FromMicroseconds(int64_t{i} * 1000000 / input_fps);
    EXPECT_TRUE(encoder->EncodeVideoFrame(VideoFrame::WrapCVPixelBuffer(buffer, at), origin + at,
                                          base::Bind(&EncoderFixture::OnFrame, base::Unretained(f))));
    encoder->EmitFrames();
    f->RunTasks();
  }
  size_t fullest = 0;
  for (const auto& frame : *frames) EXPECT_TRUE(frame);
  for (size_t first = 0; first < frames->size(); ++first) {
    if (!(*frames)[first]) continue;
    const base::TimeTicks start = (*frames)[first]->reference_time;
    if (start - origin < base::TimeDelta::FromSeconds(1)) continue;
    size_t bytes = 0;
    size_t last = first;
    for (; last < frames->size() && (*frames)[last] &&
           (*frames)[last]->reference_time - start < base::TimeDelta::FromSeconds(1);
         ++last) {
      bytes += OnTheWire((*frames)[last]->data.size());
    }
    fullest = std::max(fullest, bytes);
    if (last < frames->size()) {
      EXPECT_GE(bytes, least) << "noise uses the bits it is given, at " << (start - origin).InMillisecondsF();
    }
  }
  return fullest;
}

TEST_F(H264VideoToolboxEncoderTest, FasterFramesKeepTheBitRate) {
  struct Case {
    const char* name;
    int input_fps;
  };
  const Case cases[] = {{"at the configured rate", 15}, {"twice the configured rate", 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.max_frame_rate = 15;
    config_.min_bitrate = config_.max_bitrate = config_.start_bitrate = 1000000;
    frames_.clear();
    Make();
    EXPECT_LE(FullestSecondOfNoise(this, encoder_.get(), env_clock_, &frames_, 4, c.input_fps, 125000 / 2), 125000u);
  }
}

// Retransmissions share the wire's limit with the pictures: told what share
// of the video's bytes went to them lately, the encoder leaves them that
// room of a fixed rate as of an adaptive one, so the pictures alone stay
// within what is left (1 Mbit/s: 125,000 bytes a second).
TEST_F(H264VideoToolboxEncoderTest, ResendsTakeTheirRoomOutOfThePictures) {
  struct Case {
    const char* name;
    double share;
    bool fixed;
  };
  const Case cases[] = {
      {"a tenth resent, fixed rate", 0.10, true},
      {"a quarter resent, fixed rate", 0.25, true},
      {"a tenth resent, adaptive rate", 0.10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.max_frame_rate = 15;
    config_.start_bitrate = 1000000;
    config_.min_bitrate = c.fixed ? 1000000 : 300000;
    config_.max_bitrate = c.fixed ? 1000000 : 4000000;
    config_.expected_frame_width = 320;
    config_.expected_frame_height = 240;
    frames_.clear();
    Make();
    const int whole = encoder_->frame_bytes_per_second();
    ASSERT_GT(whole, 0) << "the session is open";
    encoder_->SetResendShare(c.share);
    EXPECT_NEAR(whole * (1 - c.share), encoder_->frame_bytes_per_second(), whole * 0.01);
    const size_t room = static_cast<size_t>(125000 * (1 - c.share));
    EXPECT_LE(FullestSecondOfNoise(this, encoder_.get(), env_clock_, &frames_, 4, 15, room / 2), room);
  }
}

// The room follows the resends at once when they grow, by steps of 2 % of
// the rate, and gives back what they no longer take no sooner than a second
// after its last change; it never takes more than half the rate.
TEST_F(H264VideoToolboxEncoderTest, ResendRoomGrowsAtOnceAndShrinksOncePerSecond) {
  config_.min_bitrate = config_.max_bitrate = config_.start_bitrate = 1000000;
  config_.expected_frame_width = 320;
  config_.expected_frame_height = 240;
  Make();
  const double whole = encoder_->frame_bytes_per_second();
  ASSERT_GT(whole, 0) << "the session is open";
  struct Step {
    const char* name;
    int64_t advance_ms;
    double share;
    double room;  // the share of the rate left to resends after the step
  } steps[] = {
      {"a 1 % share is too small a step", 0, 0.01, 0},
      {"10 % is taken at once", 0, 0.10, 0.10},
      {"11 % is too small a step", 0, 0.11, 0.10},
      {"30 % is taken at once", 100, 0.30, 0.30},
      {"less within the second is kept", 500, 0.05, 0.30},
      {"and given back once the second has passed", 500, 0.05, 0.05},
      {"never more than half", 0, 0.90, 0.50},
      {"none at all, a second later", 1000, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    env_clock_->Advance(Ms(s.advance_ms));
    encoder_->SetResendShare(s.share);
    EXPECT_NEAR(whole * (1 - s.room), encoder_->frame_bytes_per_second(), whole * 0.01);
  }
}

TEST_F(H264VideoToolboxEncoderTest, BitRateMovesInDampedSteps) {
  config_.start_bitrate = 3000000;
  Make();
  env_clock_->Advance(base::TimeDelta::FromSeconds(3));
  struct Step {
    const char* name;
    int64_t advance_s;
    int request;
    int expected;
  } steps[] = {
      {"-10 % is ignored", 0, 2700000, 3000000},
      {"-11 % steps down 10 %", 0, 2670000, 2700000},
      {"inside the damping window", 1, 1000000, 2700000},
      {"an increase only arms", 3, 3500000, 2700000},
      {"armed, but under 15 s", 0, 3500000, 2700000},
      {"armed and 15 s later", 12, 3500000, 2970000},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    env_clock_->Advance(base::TimeDelta::FromSeconds(s.advance_s));
    encoder_->SetBitRate(s.request);
    EXPECT_EQ(s.expected, encoder_->current_bit_rate());
  }
  // The latest request is re-evaluated at every frame: a steady answer that
  // came inside the damping window still applies once the window passes.
  encoder_->SetBitRate(1000000);
  EXPECT_EQ(2970000, encoder_->current_bit_rate());
  env_clock_->Advance(base::TimeDelta::FromSeconds(3));
  ASSERT_TRUE(Encode(64, 48, 0));
  EXPECT_EQ(2673000, encoder_->current_bit_rate());
  Flush();

  config_.max_bitrate = config_.min_bitrate = config_.start_bitrate = 3000000;
  Make();
  env_clock_->Advance(base::TimeDelta::FromSeconds(30));
  encoder_->SetBitRate(1000000);
  EXPECT_EQ(3000000, encoder_->current_bit_rate());
}

TEST_F(H264VideoToolboxEncoderTest, LowPerformanceDevicesDampHarder) {
  struct Row {
    H264VideoToolboxEncoder::DeviceFacts device;
    int64_t secs;
  } rows[] = {{{"iPad4,1", true, false}, 10},
              {{"iPhone6,1", true, false}, 3},
              {{"iPhone5,2", true, false}, 10},
              {{"x86_64", false, false}, 10},
              {{"x86_64", true, true}, 10}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.device.platform);
    Make(VideoToolboxGlue::Get(), r.device);
    EXPECT_EQ(r.secs, encoder_->minimum_secs_between_bitrate_changes());
  }
}

TEST_F(H264VideoToolboxEncoderTest, MemoryPressureEmitsPendingFramesThenRecreates) {
  Make();
  for (int t = 0; t < 5; ++t) ASSERT_TRUE(Encode(160, 120, t));
  while (statuses_.size() < 3) runner_->RunTasks();  // the session's statuses, not its frames
  statuses_.clear();
  encoder_->OnMemoryPressure(base::MemoryPressureListener::MEMORY_PRESSURE_LEVEL_NONE);
  runner_->RunTasks();
  EXPECT_TRUE(statuses_.empty());
  encoder_->OnMemoryPressure(base::MemoryPressureListener::MEMORY_PRESSURE_LEVEL_MODERATE);
  runner_->RunTasks();
  // Every frame submitted before the pressure came back.
  EXPECT_EQ(5u, frames_.size());
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_CODEC_REINIT_PENDING, STATUS_INITIALIZED}), statuses_);
  EXPECT_TRUE(encoder_->has_session());
}

TEST_F(H264VideoToolboxEncoderTest, SuspendRefusesFramesUntilResume) {
  Make();
  ASSERT_TRUE(Encode(160, 120, 0));
  encoder_->OnSuspend();
  runner_->RunTasks();
  EXPECT_EQ(1u, frames_.size());
  EXPECT_FALSE(encoder_->has_session());
  EXPECT_FALSE(Encode(160, 120, 1));
  encoder_->OnResume();
  EXPECT_TRUE(encoder_->has_session());
  ASSERT_TRUE(Encode(160, 120, 2));
  Flush();
  ASSERT_EQ(2u, frames_.size());
  // A new session starts with a key frame.
  EXPECT_EQ(EncodedFrame::kKey, frames_[1]->dependency);
}

TEST_F(H264VideoToolboxEncoderTest, FrameFactoryLendsPoolBuffersOfTheSessionSize) {
  Make();
  scoped_ptr<VideoFrameFactory> factory = encoder_->CreateVideoFrameFactory();
  ASSERT_TRUE(factory);
  // A new size gets nothing, but makes MAIN re-create the session.
  EXPECT_FALSE(factory->MaybeCreateFrame(gfx::Size(160, 120), base::TimeDelta()));
  EXPECT_FALSE(factory->MaybeCreateFrame(gfx::Size(0, 120), base::TimeDelta()));
  runner_->RunTasks();
  EXPECT_TRUE(encoder_->has_session());
  scoped_refptr<VideoFrame> frame = factory->MaybeCreateFrame(gfx::Size(160, 120), Ms(5));
  ASSERT_TRUE(frame);
  EXPECT_EQ(VideoFrame::STORAGE_OPAQUE, frame->storage_type());
  test::FillMovingPattern(frame->cv_pixel_buffer(), 0);
  ASSERT_TRUE(encoder_->EncodeVideoFrame(frame, env_clock_->NowTicks(),
                                         base::Bind(&EncoderFixture::OnFrame, base::Unretained(this))));
  Flush();
  ASSERT_EQ(1u, frames_.size());
  ASSERT_TRUE(frames_[0]);
  // The factory outlives the encoder and answers nothing useful then.
  encoder_.reset();
  runner_->RunTasks();
  EXPECT_FALSE(factory->MaybeCreateFrame(gfx::Size(320, 240), base::TimeDelta()));
  runner_->RunTasks();
}

// With the stream's size configured the session exists before any frame:
// the frame factory's first request of that size gets a buffer and its
// frame is encoded (nothing captured is thrown away while the encoder
// opens). A frame of another size still re-makes the session, and the whole
// stream decodes at both sizes.
TEST_F(H264VideoToolboxEncoderTest, AConfiguredSizeOpensTheSessionBeforeTheFirstFrame) {
  config_.expected_frame_width = 160;
  config_.expected_frame_height = 120;
  Make();
  EXPECT_TRUE(encoder_->has_session());
  // One status, as without a size: an owner starting up reads any other as
  // failure.
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_INITIALIZED}), statuses_);
  scoped_ptr<VideoFrameFactory> factory = encoder_->CreateVideoFrameFactory();
  for (int t = 0; t < 3; ++t) {
    scoped_refptr<VideoFrame> frame = factory->MaybeCreateFrame(gfx::Size(160, 120), Ms(33 * t));
    ASSERT_TRUE(frame) << t;
    test::FillMovingPattern(frame->cv_pixel_buffer(), t);
    ASSERT_TRUE(encoder_->EncodeVideoFrame(frame, env_clock_->NowTicks() + Ms(33 * t),
                                           base::Bind(&EncoderFixture::OnFrame, base::Unretained(this))));
  }
  statuses_.clear();
  for (int t = 3; t < 6; ++t) ASSERT_TRUE(Encode(320, 240, t));
  Flush();
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_CODEC_REINIT_PENDING, STATUS_INITIALIZED}), statuses_);
  ASSERT_EQ(6u, frames_.size());
  for (size_t i = 0; i < frames_.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(frames_[i]);
    EXPECT_EQ(i == 0 || i == 3 ? EncodedFrame::kKey : EncodedFrame::kDependent, frames_[i]->dependency);
  }
  const std::string h264 = test::TempPath("configured.h264");
  {
    const std::string whole = Stream();
    FILE* f = fopen(h264.c_str(), "wb");
    fwrite(whole.data(), 1, whole.size(), f);
    fclose(f);
  }
  EXPECT_EQ("160x120\n160x120\n160x120\n320x240\n320x240\n320x240\n",
            test::RunCommand("ffprobe -v error -show_entries frame=width,height -of csv=p=0:s=x " + h264 + " 2>&1"));
  std::remove(h264.c_str());
}

// ---- A compression layer that does what x264 never does. ----

struct ScriptedOutput {
  int32_t status = 0;
  uint32_t flags = 0;
  std::vector<std::vector<uint8_t>> chunks;  // the sample's bytes
  int nal_length_size = 4;
  bool not_sync = true;
};

class FakeSession : public platform::CompressionSession {};

struct FakeLayer {
  BTCompressionOutputCallback callback = nullptr;
  void* output_context = nullptr;
  std::vector<void*> pending;
  std::deque<ScriptedOutput> script;
  std::vector<bool> forced;
  bool refuse_create = false;
};
FakeLayer* g_fake = nullptr;

int32_t FakeCreate(int32_t, int32_t, uint32_t, const platform::MediaValue*, const platform::MediaValue*,
                   BTCompressionOutputCallback callback, void* context, platform::CompressionSession** out) {
  if (g_fake->refuse_create) return -12902;
  g_fake->callback = callback;
  g_fake->output_context = context;
  *out = new FakeSession();
  return 0;
}
int32_t FakeEncode(platform::CompressionSession*, platform::PixelBuffer*, platform::MediaTime, platform::MediaTime,
                   const platform::MediaValue* props, void* frame_context, uint32_t*) {
  g_fake->pending.push_back(frame_context);
  g_fake->forced.push_back(props != nullptr);
  return 0;
}
platform::PixelBufferPool* FakePool(platform::CompressionSession*) { return nullptr; }
void FakeInvalidate(platform::CompressionSession*) {}
int32_t FakeComplete(platform::CompressionSession*, platform::MediaTime) {
  for (void* context : g_fake->pending) {
    ScriptedOutput out = g_fake->script.front();
    g_fake->script.pop_front();
    auto format = std::make_shared<platform::FormatDescription>(
        platform::kCodecTypeH264, 64, 48, std::vector<std::vector<uint8_t>>{{0x67, 0xAA}, {0x68, 0xBB}},
        out.nal_length_size);
    platform::SampleBuffer sample(std::make_shared<platform::BlockBuffer>(out.chunks), format,
                                  platform::MediaTime(), platform::MediaTime());
    if (out.not_sync) {
      (*(*sample.sampleAttachmentsArray(true)->array())[0].dictionary())[platform::kSampleAttachmentNotSync] = true;
    }
    g_fake->callback(g_fake->output_context, context, out.status, out.flags, out.status ? nullptr : &sample);
  }
  g_fake->pending.clear();
  return 0;
}
int32_t FakeSetProperty(platform::CompressionSession*, const char*, const platform::MediaValue*) { return 0; }

class H264EncoderFakeLayerTest : public EncoderFixture {
 protected:
  H264EncoderFakeLayerTest() {
    glue_ = *VideoToolboxGlue::Get();
    glue_.create_ = FakeCreate;
    glue_.encode_frame_ = FakeEncode;
    glue_.get_pixel_buffer_pool_ = FakePool;
    glue_.invalidate_ = FakeInvalidate;
    glue_.complete_frames_ = FakeComplete;
    glue_.set_property_ = FakeSetProperty;
    g_fake = &fake_;
    Make(&glue_);
  }
  ~H264EncoderFakeLayerTest() override {
    encoder_.reset();
    g_fake = nullptr;
  }
  void Script(ScriptedOutput out) { fake_.script.push_back(std::move(out)); }

  VideoToolboxGlue glue_;
  FakeLayer fake_;
};

TEST_F(H264EncoderFakeLayerTest, NalLengthSizesAndChunkedBlocks) {
  struct Row {
    const char* name;
    ScriptedOutput out;
    std::string annex_b;
  } rows[] = {
      {"4-byte lengths", {0, 0, {{0, 0, 0, 2, 0x41, 1, 0, 0, 0, 1, 0x41}}, 4, true},
       std::string("\0\0\1\x41\1\0\0\1\x41", 9)},
      {"2-byte lengths", {0, 0, {{0, 2, 0x41, 1, 0, 1, 0x41}}, 2, true}, std::string("\0\0\1\x41\1\0\0\1\x41", 9)},
      {"1-byte lengths", {0, 0, {{2, 0x41, 1}}, 1, true}, std::string("\0\0\1\x41\1", 5)},
      {"chunked block", {0, 0, {{0, 0}, {0, 2, 0x41}, {1}}, 4, true}, std::string("\0\0\1\x41\1", 5)},
      {"key frame gets its parameter sets", {0, 0, {{1, 0x65}}, 1, false},
       std::string("\0\0\0\1\x67\xAA\0\0\0\1\x68\xBB\0\0\1\x65", 16)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    frames_.clear();
    Script(r.out);
    ASSERT_TRUE(Encode(64, 48, 0));
    Flush();
    ASSERT_EQ(1u, frames_.size());
    ASSERT_TRUE(frames_[0]);
    EXPECT_EQ(r.annex_b, frames_[0]->data);
  }
}

// A failed, dropped or unconvertible frame sends nothing (not the previous
// frame's bytes under a new id), costs no frame id, and makes the next frame
// a key frame.
TEST_F(H264EncoderFakeLayerTest, LostFramesSendNothingAndForceAKeyFrame) {
  const ScriptedOutput good{0, 0, {{0, 0, 0, 1, 0x41}}, 4, true};
  struct Row {
    const char* name;
    ScriptedOutput out;
    bool status6;
  } rows[] = {
      {"encoder error", {-1, 0, {}, 4, true}, true},
      {"dropped", {0, platform::kEncodeInfo_FrameDropped, {{0, 0, 0, 1, 0x41}}, 4, true}, false},
      {"overrunning NAL length", {0, 0, {{0, 0, 0, 9, 0x41}}, 4, true}, false},
      {"truncated length field", {0, 0, {{0, 0, 0, 1, 0x41, 0, 0}}, 4, true}, false},
      {"length size 3", {0, 0, {{0, 0, 1, 0x41}}, 3, true}, false},
  };
  uint32_t next_id = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    frames_.clear();
    statuses_.clear();
    fake_.forced.clear();
    Script(good);
    Script(r.out);
    Script(good);
    for (int t = 0; t < 3; ++t) ASSERT_TRUE(Encode(64, 48, t));
    Flush();
    ASSERT_EQ(3u, frames_.size());
    ASSERT_TRUE(frames_[0]);
    EXPECT_FALSE(frames_[1]);
    ASSERT_TRUE(frames_[2]);
    EXPECT_EQ(next_id, frames_[0]->frame_id);
    EXPECT_EQ(next_id + 1, frames_[2]->frame_id);
    next_id += 2;
    EXPECT_EQ(r.status6, !statuses_.empty() && statuses_.back() == STATUS_CODEC_RUNTIME_ERROR);
    // The frame after the loss was submitted with a key-frame request.
    Script(good);
    ASSERT_TRUE(Encode(64, 48, 3));
    Flush();
    ASSERT_EQ(4u, fake_.forced.size());
    EXPECT_TRUE(fake_.forced[3]);
    ++next_id;
  }
}

// A configured size whose session cannot be made says so with the one
// status of the construction.
TEST_F(H264VideoToolboxEncoderTest, AConfiguredSizeThatCannotBeOpenedReportsFive) {
  VideoToolboxGlue glue = *VideoToolboxGlue::Get();
  glue.create_ = [](int32_t, int32_t, uint32_t, const platform::MediaValue*, const platform::MediaValue*,
                    BTCompressionOutputCallback, void*, platform::CompressionSession**) { return int32_t{-12902}; };
  config_.expected_frame_width = 160;
  config_.expected_frame_height = 120;
  Make(&glue);
  EXPECT_FALSE(encoder_->has_session());
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_CODEC_INIT_FAILED}), statuses_);
  encoder_.reset();
}

TEST_F(H264EncoderFakeLayerTest, SessionThatCannotBeMadeReportsFiveAndRefusesFrames) {
  fake_.refuse_create = true;
  statuses_.clear();
  EXPECT_FALSE(Encode(64, 48, 0));
  runner_->RunTasks();
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_CODEC_REINIT_PENDING, STATUS_CODEC_INIT_FAILED}), statuses_);
  EXPECT_FALSE(encoder_->has_session());
  // The next size change tries again.
  fake_.refuse_create = false;
  Script({0, 0, {{0, 0, 0, 1, 0x65}}, 4, false});
  EXPECT_TRUE(Encode(32, 32, 1));
  Flush();
  EXPECT_EQ(STATUS_INITIALIZED, statuses_.back());
  ASSERT_EQ(1u, frames_.size());
  EXPECT_TRUE(frames_[0]);
}

TEST(H264VideoToolboxEncoderSupportTest, OnlyH264WithTheLayerLoaded) {
  VideoSenderConfig config;
  EXPECT_FALSE(H264VideoToolboxEncoder::IsSupported(config));
  config.codec = CODEC_VIDEO_H264;
  EXPECT_TRUE(H264VideoToolboxEncoder::IsSupported(config));
}

}  // namespace
}  // namespace cast
}  // namespace media
