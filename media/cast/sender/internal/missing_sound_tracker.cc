#include "media/cast/sender/internal/missing_sound_tracker.h"

#include <algorithm>
#include <cmath>

#include "media/cast/sender/internal/rtp_time.h"

namespace media {
namespace cast {
namespace internal {

namespace {

// The jitter assumed before it is measured: capture times are taken to
// stray by up to this much until the steps between them make so large a
// jitter less likely than kPriorDoubt (three tiny steps do, for instance).
constexpr int kPriorJitterMs = 20;
constexpr double kPriorDoubt = 0.001;
// A source's first timing answers may be off, so that its capture times
// rise by up to two frames over the first second and a half, by small
// steps, with nothing missing. For the first kSettleSeconds, while capture
// times stray by less than a quarter of a frame (only then can small steps
// be told from one large one), a lift confirmed without any single step
// as large as the threshold raises the level instead of being skipped.
constexpr int kSettleSeconds = 2;
constexpr double kSettleJitterFrames = 0.25;
// The level is learnt for at least this many downward steps.
constexpr int kLevelSteps = 16;
// The first half second of sound sets the level; a stream of tiny buses
// stops learning after this many.
constexpr size_t kMaxCalibrationBuses = 64;
// Once the standard deviation is measured, the band the level is the
// median of reaches no further than this many of them above its lowest bus:
// missing sound in the first buses lifts the buses after it by a frame or
// more, and a wider band takes them in.
constexpr double kLevelBandSigmas = 2;
// A first bus alone below all the others by at most this many frames is a
// stamp that came early (a source's first timing answer was high), not the
// level of sound that went missing after it: a first answer off by as much
// as 40 ms (more than twice the 17.4 ms once seen), with a quarter of a
// frame for that stamp's own jitter. Further below, it is more likely sound
// that went missing right after it.
constexpr double kLoneEarlyFrames = 2.25;
// Uniform jitter of half-width J gives consecutive differences whose mean
// size is 2J/3 (and none larger than 2J).
constexpr double kJitterPerMeanStep = 1.5;
// Two buses in a row are skipped on when both stand this far above the
// level: past the measured jitter with a fifth to spare for its estimate,
// past the level's doubt, and by more than half a frame; but never further
// than a frame and a half (or half a frame beyond the jitter, when that is
// more), so that while jitter stays within a frame, three frames of lag
// are caught on the bus after they show.
constexpr double kJitterSpare = 1.2;
constexpr double kLevelSpareFrames = 0.625;
constexpr double kMaxThresholdFrames = 1.5;
// Nor less than this many standard deviations (and, while the level is
// learnt, its doubt): jitter with long tails (a normal distribution's)
// passes 4 of them about three times in a hundred thousand buses, two buses
// in a row about once in 10^9. The standard deviation is measured from at
// least kMinSigmaSteps downward steps, and raised by kSigmaDoubt over the
// square root of their count for the doubt of its estimate.
constexpr double kConfirmSigmas = 4;
constexpr int kMinSigmaSteps = 4;
constexpr double kSigmaDoubt = 0.5;
// For this long after a skip judged on capture times, one bus is enough,
// once it stands kLosingSigmas standard deviations clear (and, while the
// level is learnt, its doubt), and more than kLevelSpareFrames of a frame
// beyond the level's doubt: the stream loses sound without a word, and
// loses more soon, which repays a skip too many, while lags pile up when
// each waits for a second bus or for 4 standard deviations (under 8 ms of
// normal jitter a frame and a half: a frame of lag then rides until
// another piles on it). Normal jitter passes 3 of them about once in 700
// buses.
constexpr int kLosingSeconds = 5;
constexpr double kLosingSigmas = 3;
// A mean lag is acted on when it stands beyond half a frame by this many
// of its standard deviations, over at least kMinMeanBuses; each bus counts
// at most kMeanClipFrames above the level, so that a single late stamp
// cannot carry the mean.
constexpr double kMeanSigmas = 3.5;
constexpr int kMinMeanBuses = 8;
constexpr double kMeanClipFrames = 1.5;
// A catch-up falls by more than this share of a bus each bus, and by more
// than kCatchUpStrays typical strays (jitter makes falls of up to twice its
// largest stray). The typical stray is judged from the middle downward
// step, 2J(1 - 1/sqrt(2)) under uniform jitter J, so that the catch-up's
// own falls barely move it.
constexpr double kCatchUpShare = 0.5;
constexpr double kCatchUpStrays = 3;
constexpr double kStrayPerMedianStep = 1 / (2 * (1 - 0.70710678));
constexpr int kMinMedianSteps = 8;
// A source stalls when two buses in a row fall by kCatchUpShare of a bus or
// more and together by more than kStallSigmas standard deviations of such a
// fall (jitter alone gives that about once in 10^9 pairs). For
// kStallMemorySeconds after, a lift is taken for missing sound only once it
// has lasted kLastingMs.
constexpr double kStallSigmas = 6;
constexpr int kStallMemorySeconds = 30;
constexpr int kLastingMs = 1500;
// Or once it has stood through kPacedBuses buses read at the source's own
// pace: buses whose offset moved from the one before by more than a
// rounding step and by no more than kCatchUpStrays typical strays either
// way. Buffers read back to back are stamped alike (a plateau stands flat)
// or a bus apart (a catch-up falls), and a plateau starts with a jump. In
// ten minutes of a real server under heavy load, counting 10 such buses
// once skipped 10 ms more than was lost, and 12 or more never did;
// kPacedBuses is more than twice that.
constexpr int kPacedBuses = 30;
// The recent buses kept for that, at most (a stream of tiny buses keeps a
// shorter time, and then judges no lasting lift).
constexpr size_t kMaxRecentBuses = 1024;
// Capture times are whole microseconds and offsets whole samples: a sample
// or two of rounding is no lag.
constexpr double kRoundingSamples = 2;

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

MissingSoundTracker::MissingSoundTracker(int sampling_rate, int samples_per_frame)
    : sampling_rate_(sampling_rate),
      samples_per_frame_(samples_per_frame),
      prior_jitter_(double{kPriorJitterMs} * sampling_rate / 1000) {}

int64_t MissingSoundTracker::OnDropped(int num_samples) {
  if (!started_ || num_samples <= 0) return 0;
  counted_ += num_samples;
  dropped_carry_ += num_samples;
  const int64_t frames = std::max<int64_t>(0, FloorDiv(dropped_carry_ + samples_per_frame_ / 2, samples_per_frame_));
  dropped_carry_ -= frames * samples_per_frame_;
  return frames * samples_per_frame_;
}

int64_t MissingSoundTracker::OnBus(base::TimeTicks recorded_time, int num_samples) {
  if (!started_) {
    started_ = true;
    anchor_time_ = recorded_time;
  }
  // The conversion saturates, so even a time beyond any clock gives an
  // offset within about 2^43 samples: nothing below overflows.
  const int64_t offset = ToRtpUnits(recorded_time - anchor_time_, sampling_rate_) - counted_;
  int64_t skip = 0;
  if (calibration_.empty()) {
    calibration_.push_back(offset);
    level_ = static_cast<double>(offset);
    AddToMean(offset);
    AddToRecent(offset);
  } else {
    // A bus that falls below its predecessor by more than half the
    // predecessor's length, and by more than the jitter explains, was
    // stamped well before the predecessor's sound ended: buffers held up and
    // then read back to back, stamped when read. Its offset is on its way
    // back to the level, and nothing is judged until it stops falling. Its
    // fall is no measure of the jitter either.
    const int64_t fall = last_offset_ - offset;
    // The most consecutive offsets move by jitter alone.
    const double ordinary_step = kCatchUpStrays * TypicalStray() + kRoundingSamples;
    catching_up_ = static_cast<double>(fall) > kCatchUpShare * last_bus_samples_ &&
                   static_cast<double>(fall) > ordinary_step;
    if (!catching_up_) AddStep(offset - last_offset_);
    if (static_cast<double>(fall) >= kCatchUpShare * last_bus_samples_) {
      ++fall_run_;
      fall_total_ += fall;
    } else {
      fall_run_ = 0;
      fall_total_ = 0;
    }
    AddToRecent(offset);
    const double jitter = Jitter();
    const double sigma = Sigma();
    const double frame = samples_per_frame_;
    // The level is learnt from the first half second, and for as long as
    // few steps measured the jitter.
    const bool calibrating = (counted_ < sampling_rate_ / 2 || down_count_ < kLevelSteps) &&
                             calibration_.size() < kMaxCalibrationBuses;
    if (calibrating) {
      calibration_.push_back(offset);
      LearnLevel(jitter, false);
    } else if (!level_final_) {
      level_final_ = true;
      LearnLevel(std::min(jitter, kLevelBandSigmas * sigma), true);
    }
    // Buffers held up and read back to back, more than jitter explains:
    // this source stalls (judged once its jitter is known).
    if (level_final_ && fall_run_ >= 2 &&
        static_cast<double>(fall_total_) > kStallSigmas * std::sqrt(2.0) * sigma) {
      stalls_until_ = counted_ + int64_t{kStallMemorySeconds} * sampling_rate_;
    }
    const bool stalling = counted_ < stalls_until_;
    if (!stalling) paced_count_ = 0;
    if (settled_rise_ > 0 && !settled_ && counted_ >= int64_t{kSettleSeconds} * sampling_rate_) {
      // The source rose while settling, and the level rose with it by what
      // each lift confirmed, which may stop short of where the source came
      // to rest: now that it rests, the level is where its buses lie.
      settled_ = true;
      std::array<int64_t, kSettleBuses> rested = played_;
      const int count = static_cast<int>(std::min<int64_t>(played_count_, kSettleBuses));
      std::nth_element(rested.begin(), rested.begin() + count / 2, rested.begin() + count);
      const double median = static_cast<double>(rested[count / 2] - judged_skip_) - level_;
      if (median > 0 && median < kLevelSpareFrames * frame) RaiseLevel(median);
    }
    const double behind = static_cast<double>(offset - judged_skip_) - level_;
    // Settling is told from missing sound by how it rose: only capture
    // times that stray far less than a bus can show that.
    const bool settling = counted_ < int64_t{kSettleSeconds} * sampling_rate_ && jitter < kSettleJitterFrames * frame;
    // How far the level may be off: the lowest band of an unbroken stream
    // spans twice the jitter, less what its buses have not shown yet.
    const double level_doubt = std::max(0.0, jitter - level_span_ / 2);
    const double ceiling = std::max(kMaxThresholdFrames * frame, jitter + frame / 2);
    // Two buses in a row must stand clear of what jitter with long tails
    // gives two buses in a row: kConfirmSigmas standard deviations each,
    // from a level that is learnt. In a stream that loses sound, one bus
    // kLosingSigmas clear.
    const bool losing = counted_ < losing_until_;
    const double threshold =
        losing ? std::max(kLevelSpareFrames * frame + level_doubt,
                          kLosingSigmas * sigma + (level_final_ ? 0.0 : level_doubt))
               : std::max(std::min(kJitterSpare * jitter + kLevelSpareFrames * frame + level_doubt, ceiling),
                          kConfirmSigmas * sigma + (level_final_ ? 0.0 : level_doubt));
    // One bus alone is not skipped on: a late stamp lifts one bus, missing
    // sound every bus after it. The next bus confirms it, and what is
    // skipped is what both show; in a stream that loses sound, the first.
    const double confirmed = losing ? behind : std::min(behind, last_behind_);
    last_behind_ = behind;
    const bool recent_spans_wait = RecentSpansWait();
    if (level_final_ && recent_spans_wait && !catching_up_ && !stalling &&
        static_cast<double>(RecentHighest() - judged_skip_) - level_ < -(frame / 2 + jitter)) {
      // Every bus of the wait stood well below the level: the capture times
      // stepped back (a timing answer that grew), and the level follows
      // them down to their median, or sound missing later would only lift
      // them back to it.
      level_ = static_cast<double>(RecentMedian() - judged_skip_);
      last_behind_ = 0;
      ResetMean();
    } else if (stalling) {
      // A stalling source's lift is missing sound once it has lasted: what
      // every bus of the wait stood above the level; or once it has stood
      // through buses read at the source's own pace: what the lowest of
      // those stood above it.
      const double lift = kLevelSpareFrames * frame + level_doubt;
      const double lasting =
          recent_spans_wait ? static_cast<double>(RecentLowest() - judged_skip_) - level_ : 0;
      const double step = std::abs(static_cast<double>(fall));
      const bool paced = !catching_up_ && static_cast<double>(fall) < kCatchUpShare * last_bus_samples_ &&
                         step > kRoundingSamples && step <= ordinary_step;
      if (behind < lift) {
        paced_count_ = 0;
      } else if (paced) {
        paced_lowest_ = paced_count_ == 0 ? behind : std::min(paced_lowest_, behind);
        ++paced_count_;
      }
      if (lasting >= lift) {
        skip = std::max<int64_t>(1, std::llround(lasting / frame)) * samples_per_frame_;
      } else if (paced_count_ >= kPacedBuses) {
        skip = std::max<int64_t>(1, std::llround(paced_lowest_ / frame)) * samples_per_frame_;
      }
      if (skip > 0) paced_count_ = 0;
      last_behind_ = behind - static_cast<double>(skip);
      ResetMean();
    } else if (catching_up_) {
      last_behind_ = 0;
      ResetMean();
    } else if (confirmed >= threshold && settling && !Abrupt(frame)) {
      // Risen by small steps, while the source may still be settling: that
      // is the source's own timing, and the level rises with it.
      RaiseLevel(confirmed);
      last_behind_ = behind - confirmed;
      ResetMean();
    } else if (confirmed >= threshold) {
      // As many whole frames as surely went missing, judged against the
      // middle of what the jitter allows, shaded down by half the jitter:
      // a frame too few is caught on the next buses, a frame too many
      // would play early until more sound goes missing.
      const int64_t frames = std::max<int64_t>(1, std::llround((confirmed - jitter / 2) / frame));
      skip = frames * samples_per_frame_;
      last_behind_ = behind - static_cast<double>(skip);
      ResetMean();
      AddToMean(offset);
    } else {
      AddToMean(std::min<int64_t>(offset, static_cast<int64_t>(level_) + judged_skip_ +
                                              static_cast<int64_t>(kMeanClipFrames * frame)));
      // The mean is judged against a level learnt to its end: a smaller lag
      // does not stand out of a level still being learnt.
      if (level_final_ && mean_count_ >= kMinMeanBuses) {
        const double mean_behind =
            static_cast<double>(mean_sum_) / mean_count_ - static_cast<double>(judged_skip_) - level_;
        // The mean is trusted beyond its own noise and the level's doubt.
        const double margin = kMeanSigmas * sigma / std::sqrt(static_cast<double>(mean_count_)) + level_doubt +
                              kRoundingSamples;
        if (mean_behind > frame / 2 + margin && settling && !Abrupt(frame)) {
          RaiseLevel(mean_behind);
          ResetMean();
        } else if (mean_behind > frame / 2 + margin) {
          skip = std::max<int64_t>(1, std::llround(mean_behind / frame)) * samples_per_frame_;
          ResetMean();
        }
      }
    }
  }
  last_offset_ = offset;
  last_bus_samples_ = num_samples;
  judged_skip_ += skip;
  if (skip > 0) losing_until_ = counted_ + int64_t{kLosingSeconds} * sampling_rate_;
  played_[played_count_ % kSettleBuses] = offset - judged_skip_;
  ++played_count_;
  counted_ += num_samples;
  return skip;
}

bool MissingSoundTracker::Abrupt(double frame) const {
  // Missing sound lifts the offsets in one step by all of it; a settling
  // source by small steps.
  const int window = static_cast<int>(std::min<int64_t>(steps_seen_, kStrayWindow));
  for (int i = 1; i <= window; ++i) {
    if (static_cast<double>(Step(i)) >= kLevelSpareFrames * frame) return true;
  }
  return false;
}

void MissingSoundTracker::RaiseLevel(double by) {
  level_ += by;
  settled_rise_ += by;
}

void MissingSoundTracker::AddStep(int64_t step) {
  const int slot = static_cast<int>(steps_seen_ % kStepWindow);
  if (steps_seen_ >= kStepWindow && steps_[slot] <= 0) {
    --down_count_;
    down_squares_ -= static_cast<double>(steps_[slot]) * static_cast<double>(steps_[slot]);
  }
  steps_[slot] = step;
  ++steps_seen_;
  if (step <= 0) {
    ++down_count_;
    down_squares_ += static_cast<double>(step) * static_cast<double>(step);
  }
  // Removing squares again can leave a rounding crumb, never more.
  if (down_count_ == 0) down_squares_ = 0;
}

int64_t MissingSoundTracker::Step(int newest) const {
  return steps_[static_cast<size_t>((steps_seen_ - newest) % kStepWindow)];
}

double MissingSoundTracker::Sigma() const {
  // Until a few steps measured it, as large as the prior jitter allows.
  if (down_count_ < kMinSigmaSteps) return prior_jitter_ / std::sqrt(3.0);
  // A difference of two independent strays has twice their variance. The
  // estimate is raised for its own doubt: an estimate that came out low
  // would let jitter pass for missing sound.
  const double measured = std::sqrt(std::max(0.0, down_squares_) / down_count_ / 2);
  return measured * (1 + kSigmaDoubt / std::sqrt(static_cast<double>(down_count_)));
}

double MissingSoundTracker::TypicalStray() const {
  std::array<int64_t, kStrayWindow> downs;
  int count = 0;
  const int window = static_cast<int>(std::min<int64_t>(steps_seen_, kStrayWindow));
  for (int i = 1; i <= window; ++i) {
    if (Step(i) <= 0) downs[count++] = -Step(i);
  }
  if (count < kMinMedianSteps) return Jitter();
  std::nth_element(downs.begin(), downs.begin() + count / 2, downs.begin() + count);
  return kStrayPerMedianStep * static_cast<double>(downs[count / 2]);
}

double MissingSoundTracker::Jitter() const {
  const int window = static_cast<int>(std::min<int64_t>(steps_seen_, kStrayWindow));
  int64_t largest_down = 0;
  int64_t down_sum = 0;
  int down_count = 0;
  for (int i = 1; i <= window; ++i) {
    const int64_t step = Step(i);
    if (step > 0) continue;
    largest_down = std::max(largest_down, -step);
    down_sum -= step;
    ++down_count;
  }
  // The largest downward step is at most twice the jitter, a floor that
  // holds when the mean happens to come out low.
  const double measured =
      std::max(down_count > 0 ? kJitterPerMeanStep * static_cast<double>(down_sum) / down_count : 0.0,
               static_cast<double>(largest_down) / 2);
  // Until the steps rule it out, the jitter may be as large as the prior:
  // the largest jitter under which `down_count` downward steps would all
  // stay within the largest seen, but for a chance of kPriorDoubt.
  const double bound =
      down_count == 0
          ? prior_jitter_
          : static_cast<double>(largest_down) / (2 * (1 - std::sqrt(1 - std::pow(kPriorDoubt, 1.0 / down_count))));
  return std::max(measured, std::min(prior_jitter_, bound));
}

void MissingSoundTracker::LearnLevel(double jitter, bool final) {
  std::vector<int64_t> sorted = calibration_;
  std::sort(sorted.begin(), sorted.end());
  // The band of offsets no wider than twice `jitter` from the `from`th
  // lowest up.
  auto band_from = [&](size_t from) {
    std::vector<int64_t> band;
    for (size_t i = from; i < sorted.size() && static_cast<double>(sorted[i] - sorted[from]) <= 2 * jitter; ++i) {
      band.push_back(sorted[i]);
    }
    return band;
  };
  std::vector<int64_t> band = band_from(0);
  // A bus alone below all the others, further than jitter explains, is not
  // where they lie: a stamp that strayed, or a first stamp that came early.
  // The band then starts at the next, unless that bus is the first and
  // stands below the middle of the others' band by more than
  // kLoneEarlyFrames: then it more likely is the level, and sound went
  // missing right after it. (Measured from the others' middle, not the next
  // lowest, which alone may have strayed down towards it.)
  if (sorted.size() >= 2 && static_cast<double>(sorted[1] - sorted[0]) > 2 * jitter) {
    std::vector<int64_t> rest = band_from(1);
    const bool first = sorted[0] == calibration_.front();
    if (!first || static_cast<double>(rest[rest.size() / 2] - sorted[0]) <= kLoneEarlyFrames * samples_per_frame_) {
      band = std::move(rest);
    }
  }
  const int64_t lowest = band.front();
  const int64_t highest = band.back();
  level_span_ = static_cast<double>(highest - lowest);
  if (!final) {
    level_ = (static_cast<double>(lowest) + static_cast<double>(highest)) / 2 + settled_rise_;
    return;
  }
  // Once the jitter is measured, the median of the band rather than its
  // middle: jitter with long tails spreads the band's edges far wider than
  // where its buses lie.
  level_ = static_cast<double>(band[band.size() / 2]) + settled_rise_;
}

void MissingSoundTracker::ResetMean() {
  mean_count_ = 0;
  mean_next_ = 0;
  mean_sum_ = 0;
}

void MissingSoundTracker::AddToMean(int64_t offset) {
  if (mean_count_ == kMeanWindow) {
    mean_sum_ -= mean_ring_[mean_next_];
  } else {
    ++mean_count_;
  }
  mean_ring_[mean_next_] = offset;
  mean_sum_ += offset;
  mean_next_ = (mean_next_ + 1) % kMeanWindow;
}

void MissingSoundTracker::AddToRecent(int64_t offset) {
  recent_.emplace_back(counted_, offset);
  const int64_t wait = int64_t{kLastingMs} * sampling_rate_ / 1000;
  // One bus older than the wait stays, so that the buses kept cover it all.
  while (recent_.size() > 2 && recent_[1].first <= counted_ - wait) recent_.pop_front();
  while (recent_.size() > kMaxRecentBuses) recent_.pop_front();
}

bool MissingSoundTracker::RecentSpansWait() const {
  return counted_ - recent_.front().first >= int64_t{kLastingMs} * sampling_rate_ / 1000;
}

int64_t MissingSoundTracker::RecentLowest() const {
  int64_t lowest = recent_.front().second;
  for (const auto& bus : recent_) lowest = std::min(lowest, bus.second);
  return lowest;
}

int64_t MissingSoundTracker::RecentHighest() const {
  int64_t highest = recent_.front().second;
  for (const auto& bus : recent_) highest = std::max(highest, bus.second);
  return highest;
}

int64_t MissingSoundTracker::RecentMedian() const {
  std::vector<int64_t> offsets;
  offsets.reserve(recent_.size());
  for (const auto& bus : recent_) offsets.push_back(bus.second);
  std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
  return offsets[offsets.size() / 2];
}

}  // namespace internal
}  // namespace cast
}  // namespace media
