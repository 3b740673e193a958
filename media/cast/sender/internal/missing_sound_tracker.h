// Keeps the audio encoder's RTP clock in step with the sound's capture
// clock. The RTP clock counts the samples that came; sound that never came
// has to be skipped on it, in whole frames, or everything after plays late
// by it. Some of that sound the encoder is told about, counted exactly: the
// sender's own drops, and those of the producers before it that count
// theirs. The rest shows only in the buses' capture times
// running ahead of the samples counted, under whatever jitter those times
// carry.
//
// How capture times are judged. A bus's offset (its capture time since the
// first bus, in samples, less the samples counted before it) stays level
// while nothing is missing and steps up by whatever goes missing; only a
// source clock running fast moves it down (that excess is left to the
// receiver: nothing is skipped back). The level of an unbroken stream is
// learnt in the first half second: the middle of the lowest band of
// offsets no wider than the jitter allows (missing sound only lifts
// offsets, so the lowest band holds the buses from before any of it). From
// then on a bus whose offset, less what was already skipped, stands above
// that level by more than jitter and the level's own doubt explain is
// skipped on at once; a smaller lag once the mean of the buses since the
// last skip shows it beyond its noise. The jitter is measured from the
// downward steps between consecutive offsets, which missing sound never
// makes; until the steps rule it out, it is taken to be as large as 20 ms.
//
// What it cannot do: when capture times jitter by nearly a frame either
// way and a frame goes missing after the first few buses, each of which
// happened to be stamped later than a frame less the jitter, the capture
// times are exactly those of a stream with nothing missing whose first
// buses were stamped early. No rule can skip that frame without skipping
// in that stream too, so it is not skipped: the clock runs that frame late
// for the rest of the stream, and a bus stamped early can hide two more
// frames of lag on the first bus after them. Sound the caller counts is
// exact whatever the jitter.
//
// Used by the audio encoder on the AUDIO thread only; not thread-safe.
#ifndef MEDIA_CAST_SENDER_INTERNAL_MISSING_SOUND_TRACKER_H_
#define MEDIA_CAST_SENDER_INTERNAL_MISSING_SOUND_TRACKER_H_

#include <array>
#include <cstdint>
#include <vector>

#include "base/time/time.h"

namespace media {
namespace cast {
namespace internal {

class MissingSoundTracker {
 public:
  MissingSoundTracker(int sampling_rate, int samples_per_frame);

  // A bus of `num_samples` recorded at `recorded_time` comes next: answers
  // the samples, a whole number of frames, the RTP clock skips before it.
  int64_t OnBus(base::TimeTicks recorded_time, int num_samples);

  // `num_samples` of sound were dropped before the next bus by a caller that
  // counted them: answers the whole frames to skip (the nearest number; the
  // remainder is carried to the next drop). Sound dropped before the first
  // bus is before the clock starts and skips nothing.
  int64_t OnDropped(int num_samples);

 private:
  // Downward steps between consecutive offsets measure the jitter.
  static constexpr int kStepWindow = 128;
  // Buses averaged for a lag too small to judge on one bus.
  static constexpr int kMeanWindow = 16;

  void AddStep(int64_t step);
  // The largest amount, in samples, that capture times seem to stray
  // either way.
  double Jitter() const;
  // Sets the level to the middle of the lowest band of first-half-second
  // offsets no wider than twice `jitter`.
  void LearnLevel(double jitter);
  void ResetMean();
  void AddToMean(int64_t offset);

  const int sampling_rate_;
  const int samples_per_frame_;
  const double prior_jitter_;

  bool started_ = false;
  base::TimeTicks anchor_time_;
  // Samples received, plus those the caller told of, since the first bus.
  int64_t counted_ = 0;
  int64_t last_offset_ = 0;

  std::array<int64_t, kStepWindow> steps_{};
  int64_t steps_seen_ = 0;
  // Over the steps in the window that are not upward: their count and the
  // sum of their sizes.
  int down_count_ = 0;
  int64_t down_sum_ = 0;

  // The offsets of the first half second (at most kMaxCalibration buses),
  // and the level of an unbroken stream they give.
  std::vector<int64_t> calibration_;
  double level_ = 0;
  // The width of the band the level is the middle of.
  double level_span_ = 0;
  // Samples skipped on the judgement of capture times.
  int64_t judged_skip_ = 0;
  // Dropped samples told of and not yet skipped (negative when a skip
  // rounded up).
  int64_t dropped_carry_ = 0;

  // The offsets since the last skip, newest kMeanWindow of them.
  std::array<int64_t, kMeanWindow> mean_ring_{};
  int mean_count_ = 0;
  int mean_next_ = 0;
  int64_t mean_sum_ = 0;
};

}  // namespace internal
}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_INTERNAL_MISSING_SOUND_TRACKER_H_
