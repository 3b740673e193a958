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
// The level is learnt for at least this many downward steps.
constexpr int kLevelSteps = 16;
// The first half second of sound sets the level; a stream of tiny buses
// stops learning after this many.
constexpr size_t kMaxCalibrationBuses = 64;
// Uniform jitter of half-width J gives consecutive differences whose mean
// size is 2J/3 (and none larger than 2J).
constexpr double kJitterPerMeanStep = 1.5;
// A single bus is skipped on when it stands this far above the level: past
// the measured jitter with a fifth to spare for its estimate, past the
// level's doubt, and by more than half a frame; but never further than a
// frame and a half (or half a frame beyond the jitter, when that is more),
// so that while jitter stays within a frame, three frames of lag are always
// caught on their first bus.
constexpr double kJitterSpare = 1.2;
constexpr double kLevelSpareFrames = 0.625;
constexpr double kMaxThresholdFrames = 1.5;
// A mean lag is acted on when it stands beyond half a frame by this many
// of its standard deviations (uniform jitter: J / sqrt(3) a bus).
constexpr double kMeanSigmas = 3.5;
constexpr int kMinMeanBuses = 4;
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
  } else {
    AddStep(offset - last_offset_);
    const double jitter = Jitter();
    const double frame = samples_per_frame_;
    // The level is learnt from the first half second, and for as long as
    // few steps measured the jitter.
    const bool calibrating = (counted_ < sampling_rate_ / 2 || down_count_ < kLevelSteps) &&
                             calibration_.size() < kMaxCalibrationBuses;
    if (calibrating) {
      calibration_.push_back(offset);
      LearnLevel(jitter);
    }
    const double behind = static_cast<double>(offset - judged_skip_) - level_;
    // How far the level may be off: the lowest band of an unbroken stream
    // spans twice the jitter, less what its buses have not shown yet.
    const double level_doubt = std::max(0.0, jitter - level_span_ / 2);
    const double ceiling = std::max(kMaxThresholdFrames * frame, jitter + frame / 2);
    const double threshold =
        std::min(kJitterSpare * jitter + kLevelSpareFrames * frame + level_doubt, ceiling);
    if (behind >= threshold) {
      // As many whole frames as surely went missing, judged against the
      // middle of what the jitter allows, shaded down by half the jitter:
      // a frame too few is caught on the next buses, a frame too many
      // would play early until more sound goes missing.
      const int64_t frames = std::max<int64_t>(1, std::llround((behind - jitter / 2) / frame));
      skip = frames * samples_per_frame_;
      ResetMean();
      AddToMean(offset);
    } else {
      AddToMean(offset);
      if (mean_count_ >= kMinMeanBuses) {
        const double mean_behind =
            static_cast<double>(mean_sum_) / mean_count_ - static_cast<double>(judged_skip_) - level_;
        // The mean is trusted beyond its own noise and the level's doubt.
        const double margin = kMeanSigmas * jitter / std::sqrt(3.0 * mean_count_) + level_doubt + kRoundingSamples;
        if (mean_behind > frame / 2 + margin) {
          skip = std::max<int64_t>(1, std::llround(mean_behind / frame)) * samples_per_frame_;
          ResetMean();
        }
      }
    }
  }
  last_offset_ = offset;
  judged_skip_ += skip;
  counted_ += num_samples;
  return skip;
}

void MissingSoundTracker::AddStep(int64_t step) {
  const int slot = static_cast<int>(steps_seen_ % kStepWindow);
  if (steps_seen_ >= kStepWindow && steps_[slot] <= 0) {
    --down_count_;
    down_sum_ += steps_[slot];
  }
  steps_[slot] = step;
  ++steps_seen_;
  if (step <= 0) {
    ++down_count_;
    down_sum_ -= step;
  }
}

double MissingSoundTracker::Jitter() const {
  const int window = static_cast<int>(std::min<int64_t>(steps_seen_, kStepWindow));
  int64_t largest_down = 0;
  for (int i = 0; i < window; ++i) largest_down = std::max(largest_down, -steps_[i]);
  // The largest downward step is at most twice the jitter, a floor that
  // holds when the mean happens to come out low.
  const double measured =
      std::max(down_count_ > 0 ? kJitterPerMeanStep * static_cast<double>(down_sum_) / down_count_ : 0.0,
               static_cast<double>(largest_down) / 2);
  // Until the steps rule it out, the jitter may be as large as the prior:
  // the largest jitter under which `down_count_` downward steps would all
  // stay within the largest seen, but for a chance of kPriorDoubt.
  const double bound =
      down_count_ == 0
          ? prior_jitter_
          : static_cast<double>(largest_down) /
                (2 * (1 - std::sqrt(1 - std::pow(kPriorDoubt, 1.0 / down_count_))));
  return std::max(measured, std::min(prior_jitter_, bound));
}

void MissingSoundTracker::LearnLevel(double jitter) {
  const int64_t lowest = *std::min_element(calibration_.begin(), calibration_.end());
  int64_t highest = lowest;
  for (int64_t offset : calibration_) {
    if (static_cast<double>(offset - lowest) <= 2 * jitter) highest = std::max(highest, offset);
  }
  level_ = (static_cast<double>(lowest) + static_cast<double>(highest)) / 2;
  level_span_ = static_cast<double>(highest - lowest);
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

}  // namespace internal
}  // namespace cast
}  // namespace media
