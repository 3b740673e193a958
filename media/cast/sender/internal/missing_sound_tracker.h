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
// while nothing is missing. Sound that goes missing lifts the offset of
// every bus after it by its length, and for good. Other things lift
// offsets for a while and let them come back:
//  - a single late stamp lifts one bus, and the next is back at the level;
//  - a stall whose buffers are then read back to back and stamped when read
//    lifts the first of them by the stall, and each later one by a bus less
//    (a catch-up), back down to the level;
//  - a source that stalls under load may answer its timing queries short
//    of what it held up: its capture times then stand lifted, as a plateau,
//    for as long as a second or more, and come back with a catch-up;
//  - a source whose first timing answers were off rises gradually, by small
//    steps, over its first second or so, by up to two frames, or stamps its
//    first bus alone early.
// So:
//  - Nothing is skipped on one bus: a lift is skipped once the next bus
//    confirms it (both stand above the level by more than the jitter
//    explains, by 4 standard deviations, and by more than 0.625 frame), and
//    then only what both show. Once sound has gone missing without a word
//    (a skip in the last five seconds) a lift is skipped on its first bus,
//    once it stands 3 standard deviations clear (and more than 0.625
//    frame): such a stream loses sound again soon, which repays a skip too
//    many, while waiting for a second bus, or for 4 of them, lets lags pile
//    up.
//  - A smaller lag is skipped once the mean of the buses since the last
//    skip shows it beyond its noise (each bus counting at most a frame and a
//    half, so that a late stamp cannot carry it).
//  - Nothing is judged while offsets fall faster than jitter explains (a
//    catch-up).
//  - A source seen to read held-up buffers back to back (two falls of half
//    a bus or more in a row, together beyond what jitter gives) stalls, and
//    for the next 30 s a lift is taken for missing sound only once it has
//    lasted 1.5 s: what the lowest bus of that time stood above the level.
//    A wait rather than a confirmation, because such a source's plateaus
//    look, while they last, exactly like missing sound; 1.5 s outlasts every
//    plateau but one in ten minutes of a real server under heavy load.
//    The wait ends sooner once the lift has stood through 30 buses read at
//    the source's own pace, each moving from the one before by the ordinary
//    jitter (buffers read back to back stand flat, a plateau, or fall a bus
//    each, a catch-up): what the lowest of those stood above the level.
//  - For the first two seconds, while capture times jitter by less than a
//    quarter of a frame, a lift that came by small steps, none as large as
//    the threshold, raises the level instead of being skipped: that is the
//    source settling, not missing sound.
//  - Capture times that all stand well below the level for 1.5 s stepped
//    back (a timing answer that grew): the level follows them down, or
//    sound missing later would only lift them back to it. A stalling
//    source's capture times that come down are the end of a plateau, and
//    the level stays.
//
// How soon: uncounted missing sound is skipped at the first frame that
// starts after the bus following it (about a bus late) while the jitter is
// small; under wide jitter two buses must both stand 4 standard deviations
// clear, or the mean of up to 16 buses shows it; from a stalling source,
// once 30 buses after it came at the source's own pace, or 1.5 s after it.
// Any sooner, and a single late stamp, a stray of wide jitter or a stall's
// plateau would skip sound that was never missing, for good; a bus or two
// of lag is the smaller harm.
//
// The level of an unbroken stream is learnt in the first half second: the
// lowest band of offsets no wider than the jitter allows (missing sound
// only lifts offsets, so the lowest band holds the buses from before any
// of it), its middle while learning and its median once learnt. A bus alone
// below all the others, further than jitter explains, does not set it: a
// stamp that strayed, or a first stamp that came early; but a first bus
// below the others by more than two frames and a quarter is taken for the
// level, and the others for sound that went missing right after it. The
// jitter is measured from the downward steps between consecutive offsets,
// which missing sound never makes; until the steps rule it out, it is
// taken to be as large as 20 ms. A source clock running fast moves offsets
// down; that excess is left to the receiver: nothing is skipped back.
//
// What it cannot do: when capture times jitter by nearly a frame either
// way and sound goes missing in the first buses, the capture times can be
// exactly those of a stream with nothing missing whose first buses were
// stamped early; that sound then plays late for the rest of the stream.
// So does up to two frames of sound missing right after the first bus: the
// capture times are those of a first stamp that came early. A plateau that
// outlasts the wait, or that stood through 30 buses moving by the ordinary
// jitter, is skipped, and the sound plays early until as much has gone
// missing again.
// Sound the caller counts is exact whatever the jitter.
//
// Used by the audio encoder on the AUDIO thread only; not thread-safe.
#ifndef MEDIA_CAST_SENDER_INTERNAL_MISSING_SOUND_TRACKER_H_
#define MEDIA_CAST_SENDER_INTERNAL_MISSING_SOUND_TRACKER_H_

#include <array>
#include <cstdint>
#include <deque>
#include <utility>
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
  // Downward steps between consecutive offsets measure the jitter: its
  // standard deviation over the last kStepWindow steps, its largest and
  // typical stray over the newest kStrayWindow.
  static constexpr int kStepWindow = 512;
  static constexpr int kStrayWindow = 128;
  // Buses averaged for a lag too small to judge on one bus.
  static constexpr int kMeanWindow = 16;

  void AddStep(int64_t step);
  // The `newest`th newest step (1 is the newest).
  int64_t Step(int newest) const;
  // The largest amount, in samples, that capture times seem to stray
  // either way.
  double Jitter() const;
  // The standard deviation of capture times, in samples.
  double Sigma() const;
  // The jitter judged from the middle downward step, so that a run of
  // outlying steps (a catch-up's) barely moves it.
  double TypicalStray() const;
  // Sets the level to the middle of the lowest band of first-half-second
  // offsets no wider than twice `jitter`, or, when `final`, to its median.
  void LearnLevel(double jitter, bool final);
  void ResetMean();
  // Whether the recent offsets rose in one step by more than a lift's
  // threshold (missing sound) rather than by small steps (a source
  // settling).
  bool Abrupt(double frame) const;
  void RaiseLevel(double by);
  void AddToMean(int64_t offset);
  // The offsets of the last kLastingMs of buses.
  void AddToRecent(int64_t offset);
  bool RecentSpansWait() const;
  // The lowest, highest and median offset of the recent buses.
  int64_t RecentLowest() const;
  int64_t RecentHighest() const;
  int64_t RecentMedian() const;

  const int sampling_rate_;
  const int samples_per_frame_;
  const double prior_jitter_;

  bool started_ = false;
  base::TimeTicks anchor_time_;
  // Samples received, plus those the caller told of, since the first bus.
  int64_t counted_ = 0;
  int64_t last_offset_ = 0;
  int last_bus_samples_ = 0;
  // How far the last bus stood above the level, less what was skipped since.
  double last_behind_ = 0;
  bool catching_up_ = false;
  // Consecutive falls of half a bus or more, and how far they fell.
  int fall_run_ = 0;
  int64_t fall_total_ = 0;
  // Until when (in counted samples) the source counts as one that stalls,
  // and as one whose sound goes missing without a word.
  int64_t stalls_until_ = 0;
  int64_t losing_until_ = 0;
  // While a source stalls: the buses read at its own pace that the current
  // lift stood through, and how far the lowest of them stood above the
  // level.
  int paced_count_ = 0;
  double paced_lowest_ = 0;

  std::array<int64_t, kStepWindow> steps_{};
  int64_t steps_seen_ = 0;
  // Over the steps in the window that are not upward: their count and the
  // sum of their squares.
  int down_count_ = 0;
  double down_squares_ = 0;

  // The offsets of the first half second (at most kMaxCalibration buses),
  // and the level of an unbroken stream they give.
  std::vector<int64_t> calibration_;
  double level_ = 0;
  // The width of the band the level is the middle of.
  double level_span_ = 0;
  // How far the level rose with a settling source.
  double settled_rise_ = 0;
  bool settled_ = false;
  bool level_final_ = false;
  // The newest buses' offsets less what was skipped up to and with each.
  static constexpr int kSettleBuses = 32;
  std::array<int64_t, kSettleBuses> played_{};
  int64_t played_count_ = 0;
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

  // (counted samples before the bus, offset) of the recent buses.
  std::deque<std::pair<int64_t, int64_t>> recent_;
};

}  // namespace internal
}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_INTERNAL_MISSING_SOUND_TRACKER_H_
