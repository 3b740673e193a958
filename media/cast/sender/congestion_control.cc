/*
 * Works out the bit rate to send at, either a constant or one measured from how fast frames are
 * acknowledged. The adaptive path records frame sizes and send times in a history, fills in
 * acknowledgement times, and keeps running sums of acknowledged bits and idle time. GetBitrate
 * turns those sums into a throughput, predicts when the next frame could start leaving, and scales
 * the throughput by the share of the playout delay still free. A frame must be recorded as sent
 * before its acknowledgement counts.
 */
#include "media/cast/sender/congestion_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logging.h"

namespace media {
namespace cast {

namespace {

// The signed difference keeps the order across wraparound: 0 is newer than 0xFFFFFFFF because the
// difference is 1.
bool IsNewerFrameId(uint32_t a, uint32_t b) { return a != b && static_cast<int32_t>(a - b) > 0; }

// Ignores all feedback, so the rate stays at the constructor's value without clamping.
class FixedCongestionControl : public CongestionControl {
 public:
  explicit FixedCongestionControl(uint32_t bitrate) : bitrate_(bitrate) {}
  void UpdateRtt(base::TimeDelta) override {}
  void UpdateTargetPlayoutDelay(base::TimeDelta) override {}
  void SendFrameToTransport(uint32_t, uint64_t, base::TimeTicks) override {}
  void AckFrame(uint32_t, base::TimeTicks) override {}
  uint32_t GetBitrate(base::TimeTicks, base::TimeDelta) override { return bitrate_; }

 private:
  const uint32_t bitrate_;
};

}  // namespace

AdaptiveCongestionControl::AdaptiveCongestionControl(base::TickClock* clock, uint32_t max_bitrate,
                                                     uint32_t min_bitrate, double max_frame_rate)
    : clock_(clock), max_bitrate_(max_bitrate), min_bitrate_(min_bitrate),
      max_frame_rate_(max_frame_rate),
      last_frame_stats_(std::numeric_limits<uint32_t>::max()),
      last_acked_frame_(std::numeric_limits<uint32_t>::max()),
      last_enqueued_frame_(std::numeric_limits<uint32_t>::max()) {
  // The receiver is treated as caught up at construction.
  const base::TimeTicks now = clock_->NowTicks();
  // These two entries stand for ids 0xFFFFFFFE and 0xFFFFFFFF, so frame 0 is the next id and has
  // an acknowledged predecessor to measure idle time from.
  FrameStats first;
  first.sent_time = now;
  first.ack_time = now;
  FrameStats second;
  second.ack_time = now;
  history_.push_back(first);
  history_.push_back(second);
}

AdaptiveCongestionControl::~AdaptiveCongestionControl() = default;

void AdaptiveCongestionControl::UpdateRtt(base::TimeDelta rtt) {
  // Moving average with one eighth weight for the new sample: 80 ms followed by a 160 ms sample
  // gives 90 ms.
  rtt_ = base::TimeDelta::FromMicroseconds((rtt_ * 7 + rtt).InMicroseconds() / 8);
}

void AdaptiveCongestionControl::UpdateTargetPlayoutDelay(base::TimeDelta delay) {
  // Frames that fit in the delay, plus one: 0.5 s at 30 frames a second gives 16. The history must
  // hold these as well as the acknowledged frames used for measuring.
  const int64_t in_flight =
      1 + base::TimeDelta::FromSecondsD(delay.InSecondsF() * max_frame_rate_).InMicroseconds() / 1000000;
  history_size_ =
      std::min<size_t>(static_cast<size_t>(std::max<int64_t>(in_flight, 0)), kMaxUnackedFrames) +
      kHistorySize;
  PruneFrameStats();
}

void AdaptiveCongestionControl::SendFrameToTransport(uint32_t frame_id, uint64_t frame_size_in_bits,
                                                     base::TimeTicks when) {
  last_enqueued_frame_ = frame_id;
  FrameStats* stats = GetFrameStats(frame_id);
  if (!stats) return;
  stats->frame_size_in_bits = frame_size_in_bits;
  stats->sent_time = when;
}

void AdaptiveCongestionControl::AckFrame(uint32_t frame_id, base::TimeTicks when) {
  FrameStats* previous = GetFrameStats(last_acked_frame_);
  // An acknowledgement also covers the earlier frames, so each one still open is closed in id
  // order with the same time. An old or repeated id skips the loop and is not counted twice.
  while (IsNewerFrameId(frame_id, last_acked_frame_)) {
    FrameStats* stats = GetFrameStats(last_acked_frame_ + 1);
    if (!stats || stats->sent_time.is_null()) break;  // not sent yet
    // The lookup may have pruned the entry `previous` pointed at.
    previous = GetFrameStats(last_acked_frame_);
    last_acked_frame_++;
    // Keeps an acknowledgement from preceding its own send time; the raised time carries over to
    // later frames in this loop.
    if (when < stats->sent_time) when = stats->sent_time;
    stats->ack_time = when;
    acked_bits_in_history_ += stats->frame_size_in_bits;
    if (previous) dead_time_in_history_ += DeadTime(*previous, *stats);
    previous = stats;
  }
}

uint32_t AdaptiveCongestionControl::GetBitrate(base::TimeTicks playout_time,
                                               base::TimeDelta playout_delay) {
  const double safe_bitrate = CalculateSafeBitrate();
  const base::TimeDelta time_to_catch_up =
      playout_time - EstimatedSendingTime(last_enqueued_frame_ + 1, safe_bitrate);
  double empty_buffer_fraction = 0;
  if (playout_delay > base::TimeDelta()) {
    // With a 400 ms delay and a next frame that could start 200 ms before its playout time, the
    // fraction is 0.5. A late frame gives a negative value, clamped to 0, which leads to the
    // minimum rate.
    empty_buffer_fraction = time_to_catch_up.InSecondsF() / playout_delay.InSecondsF();
  }
  empty_buffer_fraction = std::max(std::min(empty_buffer_fraction, 1.0), 0.0);
  const double product = safe_bitrate * empty_buffer_fraction / kTargetEmptyBufferFraction;
  uint32_t bits_per_second;
  // Range checks come before the cast, since converting an out-of-range double to uint32_t is
  // undefined.
  if (!(product > 0)) {
    bits_per_second = 0;
  } else if (product >= 4294967295.0) {
    bits_per_second = 4294967295u;
  } else {
    bits_per_second = static_cast<uint32_t>(product);
  }
  VLOG(3) << " FBR:" << (bits_per_second / 1E6) << " EBF:" << empty_buffer_fraction
          << " SBR:" << (safe_bitrate / 1E6);
  bits_per_second = std::max(bits_per_second, min_bitrate_);
  bits_per_second = std::min(bits_per_second, max_bitrate_);
  return bits_per_second;
}

// Idle time between a's acknowledgement and b's sending. Only pairs whose
// second entry was acknowledged were ever added to the running sum.
base::TimeDelta AdaptiveCongestionControl::DeadTime(const FrameStats& a, const FrameStats& b) {
  if (a.ack_time.is_null() || b.ack_time.is_null()) return base::TimeDelta();
  if (b.sent_time > a.ack_time) return b.sent_time - a.ack_time;
  return base::TimeDelta();
}

double AdaptiveCongestionControl::CalculateSafeBitrate() {
  // The newest acknowledged entry may have left the history when far more
  // frames are in flight than it holds; nothing is measured then.
  FrameStats* last_acked = GetFrameStats(last_acked_frame_);
  // Time spent transmitting, without the idle gaps: 600,000 bits over a 1 s span with 0.4 s idle
  // gives 1,000,000 bits per second.
  const double transmit_time =
      last_acked
          ? (last_acked->ack_time - history_.front().sent_time - dead_time_in_history_).InSecondsF()
          : 0.0;
  if (acked_bits_in_history_ == 0 || transmit_time <= 0.0) return min_bitrate_;
  // The 1 ms floor stops a tiny interval from inflating the rate.
  return acked_bits_in_history_ / std::max(transmit_time, 1E-3);
}

// Looking up an id beyond the newest grows the history with blank entries and may drop old ones,
// so earlier pointers can become invalid. With 10 entries and newest id 50, id 47 has offset -3
// and index 6; ids older than the history give null.
AdaptiveCongestionControl::FrameStats* AdaptiveCongestionControl::GetFrameStats(uint32_t frame_id) {
  int32_t offset = static_cast<int32_t>(frame_id - last_frame_stats_);
  if (offset > 0) {
    history_.resize(history_.size() + offset);
    last_frame_stats_ += offset;
    offset = 0;
  }
  PruneFrameStats();
  const int64_t index = int64_t{offset} + int64_t(history_.size()) - 1;
  if (index < 0 || index >= int64_t(history_.size())) return nullptr;
  return &history_[index];
}

void AdaptiveCongestionControl::PruneFrameStats() {
  while (history_.size() > history_size_) {
    // Only acknowledged entries were counted into the acknowledged bits;
    // subtracting an unacknowledged one would wrap the unsigned sum and make
    // the safe rate enormous exactly when frames are being lost.
    if (!history_.front().ack_time.is_null()) {
      acked_bits_in_history_ -= std::min(acked_bits_in_history_, history_.front().frame_size_in_bits);
    }
    // Takes back the idle time this pair added in AckFrame, or zero if either is unacknowledged.
    // It must run before pop_front, while both entries exist.
    dead_time_in_history_ -= DeadTime(history_[0], history_[1]);
    VLOG(2) << "DT: " << dead_time_in_history_.InSecondsF();
    history_.pop_front();
  }
}

// Recurses with EstimatedSendingTime back through unacknowledged frames, stopping at one that is
// acknowledged or has left the history. Sending at 100 ms, 50,000 bits at 1 Mbit/s and a 20 ms
// round trip give 170 ms.
base::TimeTicks AdaptiveCongestionControl::EstimatedAckTime(uint32_t frame_id, double bitrate) {
  FrameStats* stats = GetFrameStats(frame_id);
  if (!stats) return clock_->NowTicks();  // left the history long ago
  if (!stats->ack_time.is_null()) return stats->ack_time;
  const double seconds = stats->frame_size_in_bits / bitrate;
  // A zero bitrate makes the quotient infinite or NaN, and a huge one would overflow the
  // microsecond count, so both become the maximum delta.
  const base::TimeDelta transmit = std::isfinite(seconds) && seconds < 9.2e12
                                       ? base::TimeDelta::FromSecondsD(seconds)
                                       : base::TimeDelta::Max();
  base::TimeTicks ret = EstimatedSendingTime(frame_id, bitrate) + transmit + rtt_;
  const base::TimeTicks now = clock_->NowTicks();
  // An overdue acknowledgement is expected half as far ahead as it is late.
  if (ret < now) return now + (now - ret) / 2;
  return ret;
}

base::TimeTicks AdaptiveCongestionControl::EstimatedSendingTime(uint32_t frame_id, double bitrate) {
  // The previous frame's acknowledgement minus a round trip approximates when its last bits left,
  // freeing the link for this frame.
  base::TimeTicks ret = EstimatedAckTime(frame_id - 1, bitrate) - rtt_;
  FrameStats* stats = GetFrameStats(frame_id);
  if (!stats) return ret;
  // A frame not yet sent cannot start in the past, so the estimate is at least now.
  if (stats->sent_time.is_null()) return std::max(ret, clock_->NowTicks());
  return std::max(ret, stats->sent_time);
}

// Returns a raw pointer from new that nothing here deletes. The clock is kept and read later, so
// it must outlive the object.
CongestionControl* NewAdaptiveCongestionControl(base::TickClock* clock, uint32_t max_bitrate_configured,
                                                uint32_t min_bitrate_configured, double max_frame_rate) {
  return new AdaptiveCongestionControl(clock, max_bitrate_configured, min_bitrate_configured,
                                       max_frame_rate);
}

CongestionControl* NewFixedCongestionControl(uint32_t bitrate) {
  return new FixedCongestionControl(bitrate);
}

}  // namespace cast
}  // namespace media
