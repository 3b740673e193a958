#include "media/cast/sender/audio_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "base/time/simple_test_tick_clock.h"
#include "media/cast/test/fake_single_thread_task_runner.h"
#include "media/cast/test/run_command.h"

namespace media {
namespace cast {
namespace {

base::TimeDelta Us(int64_t us) { return base::TimeDelta::FromMicroseconds(us); }

class AudioEncoderTest : public ::testing::Test {
 public:
  void OnFrame(scoped_ptr<SenderEncodedFrame> frame, int skipped) {
    frames_.push_back(std::move(frame));
    skipped_.push_back(skipped);
  }

 protected:
  AudioEncoderTest() : runner_(new test::FakeSingleThreadTaskRunner(&clock_)) {
    clock_.Advance(base::TimeDelta::FromSeconds(100));
    env_ = new CastEnvironment(std::make_unique<base::SimpleTestTickClock>(), runner_, runner_, nullptr);
    start_ = clock_.NowTicks();
  }
  void Make(Codec codec, int channels, int rate, int bitrate = 0,
            const AudioEncoder::ConverterFactory& factory = &platform::AudioConverter::create) {
    encoder_ = std::make_unique<AudioEncoder>(env_, channels, rate, bitrate, codec,
                                              base::Bind(&AudioEncoderTest::OnFrame, base::Unretained(this)),
                                              factory);
  }
  // A bus of a 1 kHz tone continuing from `first_sample`.
  std::unique_ptr<AudioBus> Tone(int channels, int frames, int64_t first_sample, int rate) {
    auto bus = AudioBus::Create(channels, frames);
    for (int ch = 0; ch < channels; ++ch)
      for (int i = 0; i < frames; ++i)
        bus->channel(ch)[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * (first_sample + i) / rate));
    return bus;
  }
  void Insert(std::unique_ptr<AudioBus> bus, base::TimeDelta at) {
    encoder_->InsertAudio(std::move(bus), start_ + at);
    runner_->RunTasks();
    runner_->RunTasks();
  }

  base::SimpleTestTickClock clock_;
  scoped_refptr<test::FakeSingleThreadTaskRunner> runner_;
  scoped_refptr<CastEnvironment> env_;
  base::TimeTicks start_;
  std::unique_ptr<AudioEncoder> encoder_;
  std::vector<scoped_ptr<SenderEncodedFrame>> frames_;
  std::vector<int> skipped_;
};

TEST_F(AudioEncoderTest, AacFramesAreNumberedAdtsAndDecode) {
  Make(CODEC_AUDIO_AAC, 2, 48000, 128000);
  ASSERT_EQ(STATUS_INITIALIZED, encoder_->InitializationResult());
  EXPECT_EQ(1024, encoder_->GetSamplesPerFrame());
  const int kFrames = 50;
  for (int i = 0; i < kFrames; ++i) Insert(Tone(2, 1024, 1024 * i, 48000), Us(21333 * i));
  ASSERT_EQ(size_t(kFrames), frames_.size());
  std::string adts;
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(frames_[i]);
    EXPECT_EQ(uint32_t(i), frames_[i]->frame_id);
    EXPECT_EQ(uint32_t(i), frames_[i]->referenced_frame_id);
    EXPECT_EQ(uint32_t(1024 * i), frames_[i]->rtp_timestamp);
    EXPECT_EQ(EncodedFrame::kKey, frames_[i]->dependency);
    EXPECT_EQ(start_ + Us(21333 * i), frames_[i]->reference_time);
    EXPECT_GE(frames_[i]->deadline_utilization, 0.0);
    ASSERT_GT(frames_[i]->data.size(), 7u);
    EXPECT_EQ('\xFF', frames_[i]->data[0]);
    EXPECT_EQ('\xF1', frames_[i]->data[1]);
    adts += frames_[i]->data;
  }
  const std::string path = test::TempPath("tone.aac");
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(adts.data(), 1, adts.size(), f);
  fclose(f);
  std::string probe = test::RunCommand("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels "
                                       "-of default=nw=1 " + path + " 2>&1");
  EXPECT_NE(std::string::npos, probe.find("codec_name=aac")) << probe;
  EXPECT_NE(std::string::npos, probe.find("profile=LC")) << probe;
  EXPECT_NE(std::string::npos, probe.find("sample_rate=48000")) << probe;
  EXPECT_NE(std::string::npos, probe.find("channels=2")) << probe;
  EXPECT_EQ("", test::RunCommand("ffmpeg -v error -i " + path + " -f null - 2>&1"));
  std::remove(path.c_str());
}

TEST_F(AudioEncoderTest, ReferenceTimeIsRederivedFromEachBus) {
  Make(CODEC_AUDIO_AAC, 2, 48000);
  // 480-frame buses recorded 10 ms apart: the first frame completes 64
  // samples into the third bus.
  Insert(Tone(2, 480, 0, 48000), Us(0));
  Insert(Tone(2, 480, 480, 48000), Us(10000));
  EXPECT_TRUE(frames_.empty());
  Insert(Tone(2, 480, 960, 48000), Us(20000));
  ASSERT_EQ(1u, frames_.size());
  // Re-derived at the third bus: its time less 960 buffered samples
  // (960 x 21333 / 1024 = 19,999 us, truncated).
  EXPECT_EQ(start_ + Us(20000 - 19999), frames_[0]->reference_time);
}

// The RTP clock counts samples: capture times that jitter move it not at
// all, and sound that never arrived (a gap between the capture times and
// the samples that came) is skipped in whole frames at a frame boundary, so
// no sound already buffered is thrown away and every timestamp stays on the
// frame grid. Buses of 491 samples cut frames at every offset. Without
// jitter the whole gap is skipped at the first frame that starts after the
// bus that confirms it (the second after the gap: one bus alone may be a
// late stamp), wherever it falls, the first buses included; under jitter
// the skip may come in parts, but no more and no less is skipped.
TEST_F(AudioEncoderTest, TheClockSkipsOnlyWholeFramesOfMissingSound) {
  struct Row {
    const char* name;
    int jitter_us;
    int gap_before_bus;
    int64_t missing_samples;
    int skipped_frames;
    // Skipped in one step at the first frame that starts after the bus
    // that confirms the gap; otherwise the skip is complete within the
    // first half second of it.
    bool at_once;
  } rows[] = {
      {"20 ms jitter, nothing missing", 20000, 200, 0, 0, false},
      {"half a frame missing: no skip", 0, 200, 512, 0, false},
      {"one frame missing", 0, 200, 1024, 1, true},
      {"five frames missing", 0, 200, 5 * 1024, 5, true},
      {"4.6 frames missing: five skipped", 0, 200, 4710, 5, true},
      {"five frames missing under 20 ms jitter", 20000, 200, 5 * 1024, 5, false},
      {"ten frames missing before the third bus", 0, 2, 10 * 1024, 10, true},
      {"ten frames missing before the third bus, 8 ms jitter", 8000, 2, 10 * 1024, 10, false},
      // Before anything shows how much capture times jitter, one frame's
      // lag is trusted only once a few buses agree on it.
      {"one frame missing before the second bus", 0, 1, 1024, 1, false},
      {"four frames missing before bus 16, 8 ms jitter", 8000, 16, 4 * 1024, 4, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    frames_.clear();
    skipped_.clear();
    Make(CODEC_AUDIO_AAC, 1, 48000);
    std::mt19937 random(11);
    std::uniform_int_distribution<int64_t> noise(-r.jitter_us, r.jitter_us);
    constexpr int kBus = 491;
    int64_t sent = 0;
    for (int i = 0; i < 400; ++i) {
      const int64_t time_samples = sent + (i >= r.gap_before_bus ? r.missing_samples : 0);
      Insert(Tone(1, kBus, sent, 48000), Us(time_samples * 1000000 / 48000 + noise(random)));
      sent += kBus;
    }
    ASSERT_EQ(size_t(sent / 1024), frames_.size()) << "no sound is thrown away";
    std::vector<size_t> jumps_at;
    uint32_t skipped = 0;
    for (size_t i = 1; i < frames_.size(); ++i) {
      EXPECT_EQ(0, skipped_[i]);
      const uint32_t step = frames_[i]->rtp_timestamp - frames_[i - 1]->rtp_timestamp;
      ASSERT_EQ(0u, step % 1024) << "off the frame grid at frame " << i;
      ASSERT_GE(step, 1024u);
      if (step != 1024) jumps_at.push_back(i);
      skipped += step - 1024;
    }
    EXPECT_EQ(uint32_t(r.skipped_frames) * 1024, skipped);
    // The first frame whose first sample came after the bus that confirms
    // the gap (the second after it).
    const size_t first_after = (size_t(r.gap_before_bus + 1) * kBus + 1023) / 1024;
    if (r.at_once) {
      EXPECT_EQ(std::vector<size_t>{first_after}, jumps_at);
    } else if (!jumps_at.empty()) {
      EXPECT_LE(jumps_at.back(), first_after + 48000 / 2 / 1024) << "skipped within half a second";
    }
  }
}

// Sound the caller counted as dropped is skipped exactly, whatever the
// capture times say: the nearest whole number of frames, the remainder
// carried to the next drop, and the capture times' gap is not skipped again.
TEST_F(AudioEncoderTest, ReportedDropsAreSkippedInWholeFramesOnce) {
  Make(CODEC_AUDIO_AAC, 1, 48000);
  std::mt19937 random(5);
  std::uniform_int_distribution<int64_t> noise(-20000, 20000);
  // Buses of 480 samples, 20 ms jitter; the caller drops these buses.
  const std::vector<int> dropped = {3, 4, 50, 51, 52, 120, 200, 201, 202, 203, 204, 205, 206, 207, 208};
  int64_t time_samples = 0;
  int64_t sent = 0;
  size_t expected_frames_dropped = 0;
  for (int i = 0; i < 300; ++i) {
    if (std::count(dropped.begin(), dropped.end(), i)) {
      encoder_->ReportDroppedAudio(480);
    } else {
      Insert(Tone(1, 480, sent, 48000), Us(time_samples * 1000000 / 48000 + noise(random)));
      sent += 480;
    }
    time_samples += 480;
  }
  runner_->RunTasks();
  // 15 buses of 480: 7,200 samples, the nearest whole number of frames is 7.
  expected_frames_dropped = 7;
  ASSERT_EQ(size_t(sent / 1024), frames_.size());
  EXPECT_EQ(uint32_t(frames_.size() - 1 + expected_frames_dropped) * 1024, frames_.back()->rtp_timestamp);
  // Reported before the first bus, a drop is before the clock starts.
  frames_.clear();
  Make(CODEC_AUDIO_AAC, 1, 48000);
  encoder_->ReportDroppedAudio(1024);
  Insert(Tone(1, 1024, 0, 48000), Us(0));
  ASSERT_EQ(1u, frames_.size());
  EXPECT_EQ(0u, frames_[0]->rtp_timestamp);
}

TEST_F(AudioEncoderTest, StatusesForCodecAndConfiguration) {
  struct Row {
    const char* name;
    Codec codec;
    int channels, rate;
    OperationalStatus status;
    int samples;
  } rows[] = {
      {"codec 1 has no encoder", CODEC_AUDIO_DEFAULT, 2, 48000, STATUS_UNSUPPORTED_CODEC, 2147483647},
      {"10 AAC channels exceed a frame", CODEC_AUDIO_AAC, 10, 48000, STATUS_INVALID_CONFIGURATION, 2147483647},
      {"no channels", CODEC_AUDIO_PCM16, 0, 48000, STATUS_INVALID_CONFIGURATION, 2147483647},
      {"rate 0", CODEC_AUDIO_AAC, 2, 0, STATUS_INVALID_CONFIGURATION, 2147483647},
      {"PCM at 44.1 kHz", CODEC_AUDIO_PCM16, 2, 44100, STATUS_INITIALIZED, 441},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Make(r.codec, r.channels, r.rate);
    EXPECT_EQ(r.status, encoder_->InitializationResult());
    EXPECT_EQ(r.samples, encoder_->GetSamplesPerFrame());
  }
  // An uninitialised encoder drops what it is given.
  Make(CODEC_AUDIO_DEFAULT, 2, 48000);
  Insert(Tone(2, 1024, 0, 48000), Us(0));
  EXPECT_EQ(0u, runner_->pending_count());
  EXPECT_TRUE(frames_.empty());
}

TEST_F(AudioEncoderTest, PcmIsBigEndianSixteenBit) {
  Make(CODEC_AUDIO_PCM16, 2, 44100);
  auto bus = AudioBus::Create(2, 441);
  bus->Zero();
  bus->channel(0)[0] = 1.0f / 32767;
  bus->channel(1)[0] = -1.0f;
  Insert(std::move(bus), Us(0));
  ASSERT_EQ(1u, frames_.size());
  ASSERT_EQ(1764u, frames_[0]->data.size());
  EXPECT_EQ(std::string("\x00\x01\x80\x00", 4), frames_[0]->data.substr(0, 4));
}

// A converter that fails the way the test asks.
class FakeConverter : public platform::AudioConverter {
 public:
  enum Behaviour { kEncode, kZeroPackets, kFailBeforeInput };
  explicit FakeConverter(std::deque<Behaviour>* script) : script_(script) {}
  int32_t setEncodeBitRate(uint32_t) override { return 0; }
  int32_t setPrimeMethod(PrimeMethod) override { return 0; }
  int32_t currentOutputStreamDescription(platform::AudioStreamFormat* f) override {
    f->sample_rate = 48000;
    f->format_id = platform::kAudioFormatMPEG4AAC;
    f->channels_per_frame = 1;
    return 0;
  }
  int32_t maximumOutputPacketSize(uint32_t* size) override {
    *size = 768;
    return 0;
  }
  int32_t compressionMagicCookie(std::vector<uint8_t>* cookie) override {
    *cookie = {0x11, 0x88};
    return 0;
  }
  int32_t fillComplexBuffer(const InputCallback& input, uint32_t* packets, platform::AudioBufferList* output,
                            platform::AudioPacketDescription* d) override {
    Behaviour b = script_->front();
    script_->pop_front();
    *packets = 0;
    if (b == kFailBeforeInput) return platform::kAudioErrorEncoder;
    uint32_t asked = 4096;  // more than a frame: the callback must clamp
    platform::AudioBufferList data(1);
    if (input(&asked, &data) != 0) return -2;
    EXPECT_EQ(1024u, asked);
    // Read every sample the callback handed over (ASan checks they are live).
    float sum = 0;
    for (uint32_t i = 0; i < asked; ++i) sum += static_cast<const float*>(data[0].data)[i];
    last_sum = sum;
    uint32_t again = 1;
    EXPECT_EQ(platform::kAudioNoMoreInputNow, input(&again, &data));
    EXPECT_EQ(0u, again);
    if (b == kZeroPackets) return 0;
    static_cast<uint8_t*>((*output)[0].data)[0] = 0x42;
    (*output)[0].byte_size = 1;
    d->start_offset = 0;
    d->data_byte_size = 1;
    *packets = 1;
    return 0;
  }
  int32_t reset() override { return 0; }
  float last_sum = 0;

 private:
  std::deque<Behaviour>* script_;
};

TEST_F(AudioEncoderTest, FailedEncodesReportTheirSamplesAndLeaveNoDanglingInput) {
  std::deque<FakeConverter::Behaviour> script = {FakeConverter::kFailBeforeInput, FakeConverter::kZeroPackets,
                                                 FakeConverter::kEncode};
  Make(CODEC_AUDIO_AAC, 1, 48000, 0,
       [&script](const platform::AudioStreamFormat&, const platform::AudioStreamFormat&,
                 std::unique_ptr<platform::AudioConverter>* out) {
         out->reset(new FakeConverter(&script));
         return int32_t{0};
       });
  ASSERT_EQ(STATUS_INITIALIZED, encoder_->InitializationResult());
  // Zero-copy bus, freed when its task ends while the converter failed
  // before reading it.
  Insert(Tone(1, 1024, 0, 48000), Us(0));
  // A copied frame next: the input must be the encoder's own buffer, not the
  // freed bus (AddressSanitizer would see the stale read).
  Insert(Tone(1, 1000, 1024, 48000), Us(21333));
  Insert(Tone(1, 24, 2024, 48000), Us(21333 + 20833));
  Insert(Tone(1, 1024, 2048, 48000), Us(2 * 21333));
  ASSERT_EQ(3u, frames_.size());
  EXPECT_FALSE(frames_[0]);  // failed: reported without a frame
  EXPECT_FALSE(frames_[1]);  // no packet: the same
  ASSERT_TRUE(frames_[2]);
  EXPECT_EQ(2u, frames_[2]->frame_id);  // ids advance past failed frames
  EXPECT_EQ(std::string("\xFF\xF1", 2), frames_[2]->data.substr(0, 2));
  EXPECT_EQ(8u, frames_[2]->data.size());
}

// Encoding on a real AUDIO thread while MAIN posts buses and takes the
// results (ThreadSanitizer watches the hand-overs).
TEST_F(AudioEncoderTest, EncodesOnItsOwnThread) {
  base::Thread audio_thread("cast-audio");
  ASSERT_TRUE(audio_thread.Start());
  env_ = new CastEnvironment(std::make_unique<base::SimpleTestTickClock>(), runner_, audio_thread.task_runner(),
                             nullptr);
  Make(CODEC_AUDIO_AAC, 2, 48000);
  for (int i = 0; i < 8; ++i) encoder_->InsertAudio(Tone(2, 1024, 1024 * i, 48000), start_ + Us(21333 * i));
  // The AUDIO thread runs tasks in order: once this one ran, every encode
  // before it has posted its result to MAIN.
  base::WaitableEvent done(false, false);
  audio_thread.task_runner()->PostTask(FROM_HERE, base::Bind([](base::WaitableEvent* e) { e->Signal(); }, &done));
  done.Wait();
  runner_->RunTasks();
  ASSERT_EQ(8u, frames_.size());
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(i, frames_[i]->frame_id);
  encoder_.reset();
  audio_thread.Stop();
}

}  // namespace
}  // namespace cast
}  // namespace media
