#include "media/cast/sender/audio_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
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
      // A frame missing before the second bus gives the same capture times
      // as a first stamp alone a frame early (a source's first timing answer
      // can be that far off): taken for the early stamp, it is not skipped.
      {"one frame missing before the second bus", 0, 1, 1024, 0, false},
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
// carried to the next drop. When the capture times hide the drops (they run
// on as if the dropped sound had never been recorded) only the report can
// make the clock skip it; when they show them, the gap is not skipped again.
TEST_F(AudioEncoderTest, ReportedDropsAreSkippedInWholeFramesOnce) {
  // Buses of 480 samples, 20 ms jitter; the caller drops these buses.
  const std::vector<int> dropped = {3, 4, 50, 51, 52, 120, 200, 201, 202, 203, 204, 205, 206, 207, 208};
  for (const bool times_show_the_gap : {false, true}) {
    SCOPED_TRACE(times_show_the_gap ? "capture times show the gap" : "capture times hide the gap");
    frames_.clear();
    skipped_.clear();
    Make(CODEC_AUDIO_AAC, 1, 48000);
    std::mt19937 random(5);
    std::uniform_int_distribution<int64_t> noise(-20000, 20000);
    int64_t time_samples = 0;
    int64_t sent = 0;
    for (int i = 0; i < 300; ++i) {
      if (std::count(dropped.begin(), dropped.end(), i)) {
        encoder_->ReportDroppedAudio(480);
        if (times_show_the_gap) time_samples += 480;
        continue;
      }
      Insert(Tone(1, 480, sent, 48000), Us(time_samples * 1000000 / 48000 + noise(random)));
      sent += 480;
      time_samples += 480;
    }
    runner_->RunTasks();
    // 15 buses of 480: 7,200 samples, the nearest whole number of frames is 7.
    const size_t expected_frames_dropped = 7;
    ASSERT_EQ(size_t(sent / 1024), frames_.size());
    EXPECT_EQ(uint32_t(frames_.size() - 1 + expected_frames_dropped) * 1024, frames_.back()->rtp_timestamp);
  }
  // Reported before the first bus, a drop is before the clock starts.
  frames_.clear();
  Make(CODEC_AUDIO_AAC, 1, 48000);
  encoder_->ReportDroppedAudio(1024);
  Insert(Tone(1, 1024, 0, 48000), Us(0));
  ASSERT_EQ(1u, frames_.size());
  EXPECT_EQ(0u, frames_[0]->rtp_timestamp);
}

// Capture times as sound sources give them, through the real AAC encoder:
// 480-sample buses (10 ms, as the desktop sound source reads them), mono
// at 48 kHz. What only looks like missing sound is never skipped; sound
// that went missing without a report is, soon after. Rows with a random
// element run ten seeds; recorded rows replay capture times a real desktop
// sound server gave (testdata/, drawn from recordings of its record
// stream), one of them with what the server really lost under heavy load,
// read from when its reads returned.
enum class Stamps {
  kLateStamp,    // exact but for one bus stamped `ms` late
  kFirstEarly,   // 1 ms normal jitter, and the first bus alone stamped `ms`
                 // early
  kStall,        // `ms` with no reads, then the held buffers read back to
                 // back and stamped when read (1 ms normal jitter)
  kRecorded,     // the capture times in `file`
  kRecordedLoss, // the capture times in `file`, with the sound the source
                 // really lost before each bus
  kNormalJitter, // normal jitter of `ms` standard deviation, 30 s
  kUncountedGap, // ten buses missing that nobody reported, under normal
                 // jitter of `ms` standard deviation
  kStepBackThenGap,  // 1 ms normal jitter; the capture times step back by
                     // `ms` for good, and 10 s later three frames go
                     // missing that nobody reported
  kStallThenGap,  // a stall of `ms` read back to back (the source stalls),
                  // and 5 s later ten buses missing that nobody reported,
                  // the buses after them read at the source's own pace
                  // (1 ms normal jitter)
};
struct StampRow {
  const char* name;  // the test's name
  Stamps stamps;
  int ms;
  const char* file;
};

class AudioEncoderCaptureTimesTest : public AudioEncoderTest, public ::testing::WithParamInterface<StampRow> {
 protected:
  static constexpr int kRate = 48000;
  static constexpr int kBus = 480;
  struct Bus {
    int frames;
    int64_t capture_us;
    int64_t missing_before;  // samples missing, unreported, before this bus
  };
  struct Figures {
    int64_t skipped = 0;  // samples the RTP clock skipped in all
    // The worst distance between a frame's RTP time and its sound's true
    // capture time, both since the first frame, over the frames whose first
    // sample came at or after `judged_from` on the true sample clock.
    double worst_offset_ms = 0;
    // The most the RTP clock ran ahead of the capture clock (skipped more
    // than was missing) at any frame.
    double worst_ahead_ms = 0;
  };

  static std::vector<Bus> ReadRecording(const std::string& file) {
    std::vector<Bus> buses;
    std::ifstream in(std::string(MEDIA_CAST_SENDER_TESTDATA_DIR) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::string line;
    int64_t lost_before = 0;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      Bus bus{};
      int64_t lost_us = 0;
      fields >> bus.frames >> bus.capture_us;
      // Sound the source really lost before the bus, when the file says.
      if (fields >> lost_us) {
        const int64_t lost = lost_us * kRate / 1000000;
        bus.missing_before = std::max<int64_t>(0, lost - lost_before);
        lost_before = std::max(lost_before, lost);
      }
      buses.push_back(bus);
    }
    return buses;
  }

  static std::vector<Bus> Synthesize(const StampRow& row, uint32_t seed) {
    std::mt19937 random(seed);
    const bool one_ms = row.stamps == Stamps::kStall || row.stamps == Stamps::kFirstEarly ||
                        row.stamps == Stamps::kStepBackThenGap || row.stamps == Stamps::kStallThenGap;
    const double sigma_us = one_ms ? 1000 : row.ms * 1000.0;
    std::normal_distribution<double> jitter(0, sigma_us);
    const bool jittered = row.stamps != Stamps::kLateStamp;
    const int seconds = row.stamps == Stamps::kNormalJitter     ? 30
                        : row.stamps == Stamps::kStepBackThenGap ? 20
                        : row.stamps == Stamps::kStallThenGap    ? 15
                                                                 : 10;
    const int count = seconds * kRate / kBus;
    // Where the row's event falls: anywhere from 3 s to 8 s in.
    const int at = std::uniform_int_distribution<int>(300, 800)(random);
    std::vector<Bus> buses;
    int64_t true_samples = 0;
    for (int i = 0; i < count; ++i) {
      Bus bus{kBus, true_samples * 1000000 / kRate, 0};
      if (jittered) bus.capture_us += std::llround(jitter(random));
      switch (row.stamps) {
        case Stamps::kLateStamp:
          if (i == at) bus.capture_us += row.ms * 1000;
          break;
        case Stamps::kFirstEarly:
          if (i == 0) bus.capture_us -= row.ms * 1000;
          break;
        case Stamps::kStepBackThenGap:
          // Three frames missing 10 s after the step: the capture times of
          // every bus from then on run ahead by them.
          if (i >= at) bus.capture_us -= row.ms * 1000;
          if (i == at + 1000) bus.missing_before = 3 * 1024;
          if (i >= at + 1000) bus.capture_us += 3 * 1024 * int64_t{1000000} / kRate;
          break;
        case Stamps::kStall:
        case Stamps::kStallThenGap: {
          const int held = row.ms * kRate / 1000 / kBus;
          if (i >= at && i < at + held) {
            // Read when the stall ends, a tenth of a millisecond apart.
            bus.capture_us = (int64_t{at} + held) * kBus * 1000000 / kRate + (i - at) * 100;
          }
          if (row.stamps == Stamps::kStallThenGap && i >= at + 500 && i < at + 510) {
            true_samples += kBus;
            continue;
          }
          if (row.stamps == Stamps::kStallThenGap && i == at + 510) bus.missing_before = 10 * kBus;
          break;
        }
        case Stamps::kUncountedGap:
          if (i >= at && i < at + 10) {
            true_samples += kBus;
            continue;
          }
          if (i == at + 10) bus.missing_before = 10 * kBus;
          break;
        case Stamps::kRecorded:
        case Stamps::kRecordedLoss:
        case Stamps::kNormalJitter:
          break;
      }
      buses.push_back(bus);
      true_samples += kBus;
    }
    return buses;
  }

  Figures Run(const std::vector<Bus>& buses, int64_t judged_from) {
    frames_.clear();
    skipped_.clear();
    Make(CODEC_AUDIO_AAC, 1, kRate);
    // The true sample clock at each received sample where missing sound
    // begins: (received samples before it, true samples before it).
    std::vector<std::pair<int64_t, int64_t>> gaps;
    int64_t received = 0, missing = 0;
    for (const Bus& bus : buses) {
      if (bus.missing_before > 0) {
        missing += bus.missing_before;
        gaps.emplace_back(received, received + missing);
      }
      auto audio = AudioBus::Create(1, bus.frames);
      audio->Zero();
      encoder_->InsertAudio(std::move(audio), start_ + Us(bus.capture_us));
      runner_->RunTasks();
      received += bus.frames;
    }
    runner_->RunTasks();
    Figures figures;
    EXPECT_EQ(size_t(received / 1024), frames_.size()) << "no sound is thrown away";
    if (frames_.empty()) return figures;
    const uint32_t rtp0 = frames_.front()->rtp_timestamp;
    figures.skipped = int64_t{static_cast<uint32_t>(frames_.back()->rtp_timestamp - rtp0)} -
                      int64_t{1024} * static_cast<int64_t>(frames_.size() - 1);
    for (size_t k = 0; k < frames_.size(); ++k) {
      const int64_t first = int64_t{1024} * static_cast<int64_t>(k);
      int64_t true_first = first;
      for (const auto& gap : gaps) {
        if (first >= gap.first) true_first = first + (gap.second - gap.first);
      }
      if (true_first < judged_from) continue;
      const int64_t rtp = static_cast<uint32_t>(frames_[k]->rtp_timestamp - rtp0);
      figures.worst_offset_ms =
          std::max(figures.worst_offset_ms, std::abs(double(rtp - true_first)) * 1000 / kRate);
      figures.worst_ahead_ms = std::max(figures.worst_ahead_ms, double(rtp - true_first) * 1000 / kRate);
    }
    return figures;
  }

  // How far the capture times of `buses` ended up running ahead of the
  // samples, in samples: the median offset of the last second less that of
  // the second after the first two (when a settling source has settled).
  static int64_t StampLag(const std::vector<Bus>& buses) {
    std::vector<int64_t> offsets;
    int64_t counted = 0;
    for (const Bus& bus : buses) {
      offsets.push_back(bus.capture_us * kRate / 1000000 - counted);
      counted += bus.frames;
    }
    const size_t second = kRate / kBus;
    auto median = [&](size_t from, size_t to) {
      std::vector<int64_t> part(offsets.begin() + from, offsets.begin() + to);
      std::nth_element(part.begin(), part.begin() + part.size() / 2, part.end());
      return part[part.size() / 2];
    };
    return median(offsets.size() - second, offsets.size()) - median(2 * second, 3 * second);
  }
};

TEST_P(AudioEncoderCaptureTimesTest, SkipsOnlySoundThatIsMissing) {
  const StampRow& row = GetParam();
  if (row.stamps == Stamps::kRecordedLoss) {
    const std::vector<Bus> buses = ReadRecording(row.file);
    ASSERT_GT(buses.size(), 500u);
    int64_t lost = 0;
    for (const Bus& bus : buses) lost += bus.missing_before;
    const Figures f = Run(buses, 0);
    std::printf("%-40s skipped %.1f ms of the %.1f ms lost; ran ahead by at most %.1f ms\n", row.name,
                f.skipped * 1000.0 / kRate, lost * 1000.0 / kRate, f.worst_ahead_ms);
    // What the source lost is skipped, and nothing more at any moment: the
    // clock never runs a frame ahead of what was really missing, and ends
    // within a frame of it.
    EXPECT_LT(f.worst_ahead_ms, 1024.0 * 1000 / kRate);
    EXPECT_LT(std::abs(f.skipped - lost), 1024);
    return;
  }
  if (row.stamps == Stamps::kRecorded) {
    const std::vector<Bus> buses = ReadRecording(row.file);
    ASSERT_GT(buses.size(), 500u);
    const Figures f = Run(buses, 0);
    const int64_t lag = StampLag(buses);
    std::printf("%-40s skipped %lld samples; the capture times' own lag %lld\n", row.name,
                static_cast<long long>(f.skipped), static_cast<long long>(lag));
    // Every sample came: the clock follows the capture times to within
    // a frame, and skips nothing unless they lag by more than half a frame.
    EXPECT_LT(std::abs(f.skipped - lag), 1024);
    if (lag < 512) {
      EXPECT_EQ(0, f.skipped);
    }
    return;
  }
  double worst = 0;
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<Bus> buses = Synthesize(row, seed);
    int64_t gap_end = 0;
    int64_t true_samples = 0;
    for (const Bus& bus : buses) {
      true_samples += bus.missing_before;
      if (bus.missing_before > 0) gap_end = true_samples;
      true_samples += bus.frames;
    }
    if (row.stamps == Stamps::kStepBackThenGap) {
      // However the capture times stepped back before, the three frames
      // are skipped.
      const Figures f = Run(buses, 0);
      EXPECT_EQ(3 * 1024, f.skipped);
    } else if (row.stamps == Stamps::kUncountedGap) {
      // From three buses after the gap on, the clock is within two frames
      // of the capture clock, and it skipped the gap to within a frame.
      const Figures f = Run(buses, gap_end + 3 * kBus);
      EXPECT_LE(f.worst_offset_ms, 43.0);
      EXPECT_LT(std::abs(f.skipped - 10 * kBus), 1024);
      worst = std::max(worst, f.worst_offset_ms);
    } else if (row.stamps == Stamps::kStallThenGap) {
      // A source that stalls waits longer before a lift counts, but not
      // while the buses after it come at the source's own pace: from half
      // a second after the gap on, the clock is within two frames of the
      // capture clock, and the stall skipped nothing.
      const Figures f = Run(buses, gap_end + kRate / 2);
      EXPECT_LE(f.worst_offset_ms, 43.0);
      EXPECT_LT(std::abs(f.skipped - 10 * kBus), 1024);
      worst = std::max(worst, f.worst_offset_ms);
    } else {
      const Figures f = Run(buses, 0);
      EXPECT_EQ(0, f.skipped) << "sound that was never missing was skipped";
    }
  }
  if (row.stamps == Stamps::kUncountedGap) {
    std::printf("%-40s worst clock offset from three buses after the gap %.1f ms\n", row.name, worst);
  }
  if (row.stamps == Stamps::kStallThenGap) {
    std::printf("%-40s worst clock offset from half a second after the gap %.1f ms\n", row.name, worst);
  }
}

const StampRow kStampRows[] = {
    {"OneStampLateBy15ms", Stamps::kLateStamp, 15, nullptr},
    {"OneStampLateBy40ms", Stamps::kLateStamp, 40, nullptr},
    {"OneStampLateBy100ms", Stamps::kLateStamp, 100, nullptr},
    {"StallOf300msReadBackToBack", Stamps::kStall, 300, nullptr},
    {"RecordedStartS02", Stamps::kRecorded, 0, "start_s02.tsv"},
    {"RecordedStartS04WithASlip", Stamps::kRecorded, 0, "start_s04.tsv"},
    {"RecordedStartS05", Stamps::kRecorded, 0, "start_s05.tsv"},
    {"RecordedStartS09", Stamps::kRecorded, 0, "start_s09.tsv"},
    {"RecordedStartS11", Stamps::kRecorded, 0, "start_s11.tsv"},
    {"RecordedStartS12", Stamps::kRecorded, 0, "start_s12.tsv"},
    {"RecordedTwoSlipsOf256Samples", Stamps::kRecorded, 0, "quiet_two_slips.tsv"},
    {"NormalJitter8msNothingMissing", Stamps::kNormalJitter, 8, nullptr},
    {"NormalJitter12msNothingMissing", Stamps::kNormalJitter, 12, nullptr},
    {"TenBusesMissingUncountedJitter2ms", Stamps::kUncountedGap, 2, nullptr},
    {"FirstStampAloneEarlyBy15ms", Stamps::kFirstEarly, 15, nullptr},
    {"FirstStampAloneEarlyBy25ms", Stamps::kFirstEarly, 25, nullptr},
    {"FirstStampAloneEarlyBy40ms", Stamps::kFirstEarly, 40, nullptr},
    {"StepBack30msThenThreeFramesMissing", Stamps::kStepBackThenGap, 30, nullptr},
    {"StepBack50msThenThreeFramesMissing", Stamps::kStepBackThenGap, 50, nullptr},
    {"StepBack100msThenThreeFramesMissing", Stamps::kStepBackThenGap, 100, nullptr},
    {"StepBack200msThenThreeFramesMissing", Stamps::kStepBackThenGap, 200, nullptr},
    {"RecordedStallsUnderLoad", Stamps::kRecordedLoss, 0, "stalls_under_load_35s.tsv"},
    {"StallThenTenBusesMissingReadAtOwnPace", Stamps::kStallThenGap, 300, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Rows, AudioEncoderCaptureTimesTest, ::testing::ValuesIn(kStampRows),
                         [](const ::testing::TestParamInfo<StampRow>& row) { return std::string(row.param.name); });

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
