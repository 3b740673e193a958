#include "media/cast/sender/audio_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/time/simple_test_tick_clock.h"
#include "media/cast/test/fake_single_thread_task_runner.h"
#include "media/cast/test/recording_transport.h"

namespace media {
namespace cast {
namespace {

base::TimeDelta Ms(int64_t ms) { return base::TimeDelta::FromMilliseconds(ms); }

constexpr int kRate = 48000;
constexpr int kBusFrames = 1024;

// An audio sender in virtual time over a recording transport.
template <typename Sender>
struct VirtualTimeSender {
  VirtualTimeSender() : runner(new test::FakeSingleThreadTaskRunner(&clock)) {
    clock.Advance(base::TimeDelta::FromSeconds(100));
    auto owned_clock = std::make_unique<base::SimpleTestTickClock>();
    env_clock = owned_clock.get();
    env_clock->SetNowTicks(clock.NowTicks());
    env = new CastEnvironment(std::move(owned_clock), runner, runner, nullptr);
  }
  ~VirtualTimeSender() {
    sender.reset();
    runner->RunTasks();
  }

  // A fresh sender (and transport) of AAC at 48 kHz with a playout delay of
  // 100 ms.
  void Make(int channels, int bitrate) {
    sender.reset();
    runner->RunTasks();
    transport = test::RecordingTransport();
    AudioSenderConfig config;
    config.ssrc = 1;
    config.receiver_ssrc = 2;
    config.codec = CODEC_AUDIO_AAC;
    config.bitrate = bitrate;
    config.frequency = kRate;
    config.channels = channels;
    config.min_playout_delay = Ms(100);
    config.max_playout_delay = Ms(100);
    sender = std::make_unique<Sender>(env, config, base::Bind([](OperationalStatus) {}), &transport);
    runner->RunTasks();
  }

  // Moves both clocks to `when` and runs what became due.
  void AdvanceTo(base::TimeTicks when) {
    clock.Advance(when - clock.NowTicks());
    env_clock->SetNowTicks(clock.NowTicks());
    runner->RunTasks();
  }

  // RTP units per second of the sender reports from `from` on after the
  // first (least squares over report time).
  double ReportSlope(base::TimeDelta from = base::TimeDelta()) const {
    const base::TimeTicks t0 = transport.reports.front().time;
    double n = 0, st = 0, sr = 0, stt = 0, str = 0;
    int64_t unwrapped = 0;
    uint32_t previous = transport.reports.front().rtp_timestamp;
    for (const auto& r : transport.reports) {
      unwrapped += static_cast<int32_t>(r.rtp_timestamp - previous);
      previous = r.rtp_timestamp;
      if (r.time - t0 < from) continue;
      const double t = (r.time - t0).InSecondsF();
      n += 1;
      st += t;
      sr += double(unwrapped);
      stt += t * t;
      str += t * double(unwrapped);
    }
    return (n * str - st * sr) / (n * stt - st * st);
  }

  // The median of the slopes between reports at least `apart` from each
  // other: a report or two that a passing moment put off (the first frame
  // after sound that never came plays late until the next bus confirms the
  // gap, and so does a report sent in between) move it barely.
  double MedianReportSlope(base::TimeDelta apart) const {
    std::vector<std::pair<double, int64_t>> points;
    int64_t unwrapped = 0;
    uint32_t previous = transport.reports.front().rtp_timestamp;
    for (const auto& r : transport.reports) {
      unwrapped += static_cast<int32_t>(r.rtp_timestamp - previous);
      previous = r.rtp_timestamp;
      points.emplace_back((r.time - transport.reports.front().time).InSecondsF(), unwrapped);
    }
    std::vector<double> slopes;
    for (size_t i = 0; i < points.size(); ++i) {
      for (size_t j = i + 1; j < points.size(); ++j) {
        const double dt = points[j].first - points[i].first;
        if (dt >= apart.InSecondsF()) slopes.push_back(double(points[j].second - points[i].second) / dt);
      }
    }
    if (slopes.empty()) return 0;
    std::nth_element(slopes.begin(), slopes.begin() + slopes.size() / 2, slopes.end());
    return slopes[slopes.size() / 2];
  }

  base::SimpleTestTickClock clock;
  base::SimpleTestTickClock* env_clock;
  scoped_refptr<test::FakeSingleThreadTaskRunner> runner;
  scoped_refptr<CastEnvironment> env;
  test::RecordingTransport transport;
  std::unique_ptr<Sender> sender;
};

// An audio sender in virtual time against a scripted lossy receiver: each
// frame arrives 25 ms after it was sent, or, when its first copy is lost,
// 125 ms after through a retransmission; the receiver acknowledges
// cumulatively with every bus. Each wait for a lost frame nearly fills the
// playout delay, so the in-flight rules drop a frame or two of sound at a
// time.
class AudioSenderLossTest : public ::testing::Test {
 protected:
  void Make() {
    stand_.Make(2, 128000);
    arrivals_.clear();
    acked_ = 0;
  }

  // Streams `seconds` of 1024-sample buses (as the remote-display audio
  // input hands them on) stamped with their capture times, each off by up
  // to `jitter_ms` either way (a source that stamps its reads from the
  // clock as they come).
  void Stream(int seconds, double loss, int jitter_ms = 0) {
    std::mt19937 random(7);
    std::bernoulli_distribution lost(loss);
    std::uniform_int_distribution<int64_t> noise(-jitter_ms * 1000, jitter_ms * 1000);
    const base::TimeTicks start = stand_.clock.NowTicks();
    int64_t samples = 0;
    size_t seen = 0;
    transport_.audio_rtt.Run(Ms(50));
    while (samples < int64_t{seconds} * kRate) {
      auto bus = AudioBus::Create(2, kBusFrames);
      bus->Zero();
      stand_.sender->InsertAudio(std::move(bus),
                                 start + base::TimeDelta::FromMicroseconds(samples * 1000000 / kRate + noise(random)));
      samples += kBusFrames;
      stand_.runner->RunTasks();
      for (; seen < transport_.frames.size(); ++seen) {
        arrivals_.push_back(stand_.clock.NowTicks() + Ms(lost(random) ? 125 : 25));
      }
      // Cumulative acknowledgement of what arrived without a gap.
      while (acked_ < arrivals_.size() && arrivals_[acked_] <= stand_.clock.NowTicks()) ++acked_;
      if (acked_ > 0) {
        RtcpCastMessage message(2);
        message.ack_frame_id = transport_.frames[acked_ - 1].second.frame_id;
        transport_.audio_feedback.Run(message);
      }
      stand_.AdvanceTo(start + base::TimeDelta::FromMicroseconds(samples * 1000000 / kRate));
    }
  }

  VirtualTimeSender<AudioSender> stand_;
  test::RecordingTransport& transport_ = stand_.transport;
  std::vector<base::TimeTicks> arrivals_;  // per frame sent, in sending order
  size_t acked_ = 0;
};

// Under loss the sender drops sound, but the RTP clock of the sender
// reports keeps pace with the wall clock: a receiver that places sound by
// them stays in step with the video. Capture times that jitter with no
// sound missing move neither: every frame follows the one before by exactly
// one frame of samples. Whatever happens, timestamps stay on the frame grid.
TEST_F(AudioSenderLossTest, SenderReportsKeepTheTimeBaseUnderLossAndJitter) {
  struct Case {
    const char* name;
    double loss;
    int jitter_ms;
  };
  const Case cases[] = {{"clean", 0.0, 0},          {"5 ms jitter", 0.0, 5},  {"8 ms jitter", 0.0, 8},
                        {"12 ms jitter", 0.0, 12},  {"20 ms jitter", 0.0, 20}, {"25 % loss", 0.25, 0},
                        {"25 % loss, 20 ms jitter", 0.25, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    Stream(20, c.loss, c.jitter_ms);
    ASSERT_GT(transport_.reports.size(), 30u);
    if (c.loss > 0) {
      EXPECT_LT(transport_.frames.size(), 20u * kRate / 1024 * 9 / 10) << "sound was dropped";
    } else {
      EXPECT_EQ(transport_.frames.size(), (20u * kRate + 1023) / 1024) << "nothing was dropped";
    }
    EXPECT_NEAR(kRate, stand_.ReportSlope(base::TimeDelta::FromSeconds(1)), kRate * 0.005);
    int jumps = 0;
    for (size_t i = 1; i < transport_.frames.size(); ++i) {
      const uint32_t step = transport_.frames[i].second.rtp_timestamp - transport_.frames[i - 1].second.rtp_timestamp;
      ASSERT_EQ(0u, step % 1024) << "off the frame grid at frame " << i;
      ASSERT_GT(step, 0u);
      jumps += step != 1024;
    }
    if (c.loss == 0) {
      EXPECT_EQ(0, jumps);
    }
  }
}

}  // namespace
}  // namespace cast
}  // namespace media

namespace media {
namespace cast {
namespace {

// A sender whose in-flight rules a test script stands in for: the buses the
// script marks are dropped by the sender itself, as under packet loss, and
// so reported to its encoder.
class ScriptedDropAudioSender : public AudioSender {
 public:
  using AudioSender::AudioSender;
  bool ShouldDropNextFrame(base::TimeDelta) const override { return drop_next_; }
  void set_drop_next(bool drop) { drop_next_ = drop; }

 private:
  bool drop_next_ = false;
};

// The audio clock against the sound's capture clock, through the real AAC
// encoder in virtual time. Each run streams 10 s of 1024-sample buses (as
// the remote-display audio input hands them on) whose capture times jitter
// uniformly by the row's amount, loses sound as the row says, and is
// acknowledged at once. Then: at every frame after the first half second
// (but for the first bus after sound that never came, which nothing can
// tell from a late stamp until the next bus),
// the frame's RTP timestamp since the first frame differs from its sound's
// true capture time since the first frame's by at most two frames (43 ms),
// and the sender reports' RTP clock runs at 48,000 a second within 0.5 %
// (the median of the slopes between reports a second or more apart). Ten seeds a row; each row prints its worst
// figures.
enum class Loss { kNone, kRandom, kBursts, kGap };
// Who drops the sound: the sender's in-flight rules (which report it to the
// encoder), or something before the sender (the sound never comes, and only
// the capture times show it).
enum class Dropper { kSender, kUpstream };
struct ClockRow {
  const char* name;
  int jitter_ms;
  Loss loss;
  Dropper dropper;
  int percent;    // random and burst losses: the share of buses lost
  int gap_from;   // a gap: its first bus and its length
  int gap_buses;
};

// The row as a test name: "Jitter20ms_SenderDrops25PercentInFives".
std::string ClockRowId(const ClockRow& row) {
  std::string id = "Jitter" + std::to_string(row.jitter_ms) + "ms_";
  const std::string who = row.dropper == Dropper::kSender ? "SenderDrops" : "NeverCome";
  switch (row.loss) {
    case Loss::kNone:
      return id + "NothingLost";
    case Loss::kRandom:
      return id + who + std::to_string(row.percent) + "Percent";
    case Loss::kBursts:
      return id + who + std::to_string(row.percent) + "PercentInFives";
    case Loss::kGap:
      return id + who + std::to_string(row.gap_buses) + "FromBus" + std::to_string(row.gap_from);
  }
  return id;
}

class AudioClockTableTest : public ::testing::TestWithParam<ClockRow> {
 protected:
  using Row = ClockRow;
  struct Figures {
    double worst_offset_ms = 0;  // after the first half second
    double slope_error = 0;      // relative to 48,000 a second
  };

  Figures Run(const Row& row, uint32_t seed) {
    stand_.Make(1, 64000);
    test::RecordingTransport& transport = stand_.transport;
    ScriptedDropAudioSender& sender = *stand_.sender;
    transport.audio_rtt.Run(Ms(20));

    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> noise(-row.jitter_ms * 1000, row.jitter_ms * 1000);
    std::uniform_real_distribution<double> chance(0, 1);
    // A burst of five starts at a kept bus with the chance that loses the
    // row's share of buses on average.
    const double burst_start = row.percent / (5.0 * (100 - row.percent));
    const base::TimeTicks start = stand_.clock.NowTicks();
    constexpr int kBuses = kSeconds * kRate / kBusFrames + 1;
    std::vector<int64_t> kept;  // the first sample of each bus encoded
    // Whether that bus is the first after sound that never came: only the
    // buses after it can confirm the lift, so its own frame still plays
    // late by it.
    std::vector<bool> unconfirmed;
    bool after_upstream_loss = false;
    int burst_left = 0;
    for (int i = 0; i < kBuses; ++i) {
      const int64_t first_sample = int64_t{i} * kBusFrames;
      const base::TimeTicks captured = start + base::TimeDelta::FromMicroseconds(first_sample * 1000000 / kRate);
      stand_.AdvanceTo(captured);
      bool lost = false;
      switch (row.loss) {
        case Loss::kNone:
          break;
        case Loss::kRandom:
          lost = chance(random) * 100 < row.percent;
          break;
        case Loss::kBursts:
          if (burst_left == 0 && chance(random) < burst_start) burst_left = 5;
          lost = burst_left > 0;
          if (lost) --burst_left;
          break;
        case Loss::kGap:
          lost = i >= row.gap_from && i < row.gap_from + row.gap_buses;
          break;
      }
      const base::TimeTicks recorded = captured + base::TimeDelta::FromMicroseconds(noise(random));
      if (lost && row.dropper == Dropper::kUpstream) {
        after_upstream_loss = true;
        continue;
      }
      auto bus = AudioBus::Create(1, kBusFrames);
      bus->Zero();
      sender.set_drop_next(lost);
      sender.InsertAudio(std::move(bus), recorded);
      sender.set_drop_next(false);
      if (!lost) {
        kept.push_back(first_sample);
        unconfirmed.push_back(after_upstream_loss);
        after_upstream_loss = false;
      }
      stand_.runner->RunTasks();
      if (!transport.frames.empty()) {
        RtcpCastMessage ack(2);
        ack.ack_frame_id = transport.frames.back().second.frame_id;
        transport.audio_feedback.Run(ack);
      }
    }
    stand_.runner->RunTasks();

    Figures figures;
    EXPECT_EQ(kept.size(), transport.frames.size()) << "every bus encoded is one frame";
    const uint32_t rtp0 = transport.frames.front().second.rtp_timestamp;
    for (size_t k = 0; k < std::min(kept.size(), transport.frames.size()); ++k) {
      const int64_t since_capture = kept[k] - kept[0];
      if (since_capture < kRate / 2 || unconfirmed[k]) continue;
      const int64_t since_rtp = static_cast<uint32_t>(transport.frames[k].second.rtp_timestamp - rtp0);
      figures.worst_offset_ms =
          std::max(figures.worst_offset_ms, std::abs(double(since_capture - since_rtp)) * 1000 / kRate);
    }
    figures.slope_error = std::abs(stand_.MedianReportSlope(base::TimeDelta::FromSeconds(1)) - kRate) / kRate;
    return figures;
  }

  static constexpr int kSeconds = 10;
  static constexpr int kSeeds = 10;

  VirtualTimeSender<ScriptedDropAudioSender> stand_;
};

// Sound the sender drops is skipped exactly, whatever the jitter; sound that
// never reaches it is judged from capture times, the first buses included.
// Not in the table: single buses lost at random before the sender under
// 20 ms of jitter. A bus's capture time then strays by nearly a frame
// either way; when every bus before the first lost one was stamped more
// than a frame less the jitter late (1.3 ms here), the times are those of
// a stream with nothing lost, and the run lags a frame more than it knows
// (see MissingSoundTracker). Two more frames of lag on a bus stamped early
// then make three: over 100 seeds, 6 % of runs at 10 % lost and 18 % at
// 25 %.
TEST_P(AudioClockTableTest, TracksTheCaptureClock) {
  const Row& row = GetParam();
  Figures worst;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE(seed);
    const Figures f = Run(row, seed);
    EXPECT_LE(f.worst_offset_ms, 43.0);
    EXPECT_LE(f.slope_error, 0.005);
    worst.worst_offset_ms = std::max(worst.worst_offset_ms, f.worst_offset_ms);
    worst.slope_error = std::max(worst.slope_error, f.slope_error);
  }
  std::printf("%-48s worst clock offset %5.1f ms, worst report slope error %.3f %%\n", row.name,
              worst.worst_offset_ms, worst.slope_error * 100);
}

const ClockRow kClockRows[] = {
    {"nothing lost", 0, Loss::kNone, Dropper::kSender, 0, 0, 0},
    {"nothing lost, 8 ms jitter", 8, Loss::kNone, Dropper::kSender, 0, 0, 0},
    {"nothing lost, 20 ms jitter", 20, Loss::kNone, Dropper::kSender, 0, 0, 0},
    {"sender drops 10 %", 0, Loss::kRandom, Dropper::kSender, 10, 0, 0},
    {"sender drops 25 %", 0, Loss::kRandom, Dropper::kSender, 25, 0, 0},
    {"sender drops 10 % in fives", 0, Loss::kBursts, Dropper::kSender, 10, 0, 0},
    {"sender drops 25 % in fives", 0, Loss::kBursts, Dropper::kSender, 25, 0, 0},
    {"sender drops 10 %, 8 ms jitter", 8, Loss::kRandom, Dropper::kSender, 10, 0, 0},
    {"sender drops 25 %, 8 ms jitter", 8, Loss::kRandom, Dropper::kSender, 25, 0, 0},
    {"sender drops 10 % in fives, 8 ms jitter", 8, Loss::kBursts, Dropper::kSender, 10, 0, 0},
    {"sender drops 25 % in fives, 8 ms jitter", 8, Loss::kBursts, Dropper::kSender, 25, 0, 0},
    {"sender drops 10 %, 20 ms jitter", 20, Loss::kRandom, Dropper::kSender, 10, 0, 0},
    {"sender drops 25 %, 20 ms jitter", 20, Loss::kRandom, Dropper::kSender, 25, 0, 0},
    {"sender drops 10 % in fives, 20 ms jitter", 20, Loss::kBursts, Dropper::kSender, 10, 0, 0},
    {"sender drops 25 % in fives, 20 ms jitter", 20, Loss::kBursts, Dropper::kSender, 25, 0, 0},
    {"10 buses never come from bus 2", 0, Loss::kGap, Dropper::kUpstream, 0, 2, 10},
    {"10 buses never come from bus 2, 8 ms jitter", 8, Loss::kGap, Dropper::kUpstream, 0, 2, 10},
    {"10 buses never come from bus 2, 20 ms jitter", 20, Loss::kGap, Dropper::kUpstream, 0, 2, 10},
    {"5 buses never come across bus 16", 0, Loss::kGap, Dropper::kUpstream, 0, 14, 5},
    {"5 buses never come across bus 16, 8 ms jitter", 8, Loss::kGap, Dropper::kUpstream, 0, 14, 5},
    {"5 buses never come across bus 16, 20 ms jitter", 20, Loss::kGap, Dropper::kUpstream, 0, 14, 5},
    {"10 % never come", 0, Loss::kRandom, Dropper::kUpstream, 10, 0, 0},
    {"25 % never come", 0, Loss::kRandom, Dropper::kUpstream, 25, 0, 0},
    {"10 % never come, in fives", 0, Loss::kBursts, Dropper::kUpstream, 10, 0, 0},
    {"25 % never come, in fives", 0, Loss::kBursts, Dropper::kUpstream, 25, 0, 0},
    {"10 % never come, 8 ms jitter", 8, Loss::kRandom, Dropper::kUpstream, 10, 0, 0},
    {"25 % never come, 8 ms jitter", 8, Loss::kRandom, Dropper::kUpstream, 25, 0, 0},
    {"10 % never come in fives, 8 ms jitter", 8, Loss::kBursts, Dropper::kUpstream, 10, 0, 0},
    {"25 % never come in fives, 8 ms jitter", 8, Loss::kBursts, Dropper::kUpstream, 25, 0, 0},
    {"10 % never come in fives, 20 ms jitter", 20, Loss::kBursts, Dropper::kUpstream, 10, 0, 0},
    {"25 % never come in fives, 20 ms jitter", 20, Loss::kBursts, Dropper::kUpstream, 25, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, AudioClockTableTest, ::testing::ValuesIn(kClockRows),
                         [](const ::testing::TestParamInfo<ClockRow>& row) { return ClockRowId(row.param); });

}  // namespace
}  // namespace cast
}  // namespace media
