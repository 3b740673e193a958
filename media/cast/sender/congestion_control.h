// Turns the history of sent and acknowledged frames into the bit rate for
// the next frame. Owned by its frame sender; MAIN only.
#ifndef MEDIA_CAST_SENDER_CONGESTION_CONTROL_H_
#define MEDIA_CAST_SENDER_CONGESTION_CONTROL_H_

#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/time/tick_clock.h"
#include "base/time/time.h"

namespace media {
namespace cast {

class CongestionControl {
 public:
  virtual ~CongestionControl() = default;
  virtual void UpdateRtt(base::TimeDelta rtt) = 0;
  virtual void UpdateTargetPlayoutDelay(base::TimeDelta delay) = 0;
  virtual void SendFrameToTransport(uint32_t frame_id, uint64_t frame_size_in_bits,
                                    base::TimeTicks when) = 0;
  virtual void AckFrame(uint32_t frame_id, base::TimeTicks when) = 0;
  // Bits per second for the frame to play out at `playout_time`.
  virtual uint32_t GetBitrate(base::TimeTicks playout_time, base::TimeDelta playout_delay) = 0;
};

// Measures how fast acknowledged data got through (the safe rate), estimates
// when the next frame could start going out, and scales the safe rate by the
// share of the playout window still free, over 0.9. Borrows the clock.
class AdaptiveCongestionControl : public CongestionControl {
 public:
  // Frames kept in the history beyond the unacknowledged ones.
  static constexpr size_t kHistorySize = 100;
  // At most this many unacknowledged frames are counted into the history.
  static constexpr size_t kMaxUnackedFrames = 120;
  // The share of the playout window the encoder may plan to fill.
  static constexpr double kTargetEmptyBufferFraction = 0.9;

  AdaptiveCongestionControl(base::TickClock* clock, uint32_t max_bitrate, uint32_t min_bitrate,
                            double max_frame_rate);
  ~AdaptiveCongestionControl() override;

  void UpdateRtt(base::TimeDelta rtt) override;
  void UpdateTargetPlayoutDelay(base::TimeDelta delay) override;
  void SendFrameToTransport(uint32_t frame_id, uint64_t frame_size_in_bits,
                            base::TimeTicks when) override;
  void AckFrame(uint32_t frame_id, base::TimeTicks when) override;
  uint32_t GetBitrate(base::TimeTicks playout_time, base::TimeDelta playout_delay) override;

  size_t history_size_for_testing() const { return history_size_; }
  size_t history_entries_for_testing() const { return history_.size(); }
  uint64_t acked_bits_in_history_for_testing() const { return acked_bits_in_history_; }
  base::TimeDelta rtt_for_testing() const { return rtt_; }
  uint32_t last_acked_frame_for_testing() const { return last_acked_frame_; }

 private:
  struct FrameStats {
    base::TimeTicks sent_time;  // null until sent
    base::TimeTicks ack_time;   // null until acknowledged
    uint64_t frame_size_in_bits = 0;
  };

  static base::TimeDelta DeadTime(const FrameStats& a, const FrameStats& b);
  double CalculateSafeBitrate();
  // The entry of `frame_id`, appending entries up to it when it is newer than
  // the newest; null when it is older than the history.
  FrameStats* GetFrameStats(uint32_t frame_id);
  void PruneFrameStats();
  base::TimeTicks EstimatedAckTime(uint32_t frame_id, double bitrate);
  base::TimeTicks EstimatedSendingTime(uint32_t frame_id, double bitrate);

  base::TickClock* const clock_;
  const uint32_t max_bitrate_;
  const uint32_t min_bitrate_;
  const double max_frame_rate_;
  // Entry k belongs to frame last_frame_stats_ - (size - 1 - k); ids run
  // consecutively.
  std::deque<FrameStats> history_;
  uint32_t last_frame_stats_;
  uint32_t last_acked_frame_;
  uint32_t last_enqueued_frame_;
  base::TimeDelta rtt_;
  size_t history_size_ = kHistorySize;
  // Running sums over the history: raised by AckFrame, lowered by pruning.
  uint64_t acked_bits_in_history_ = 0;
  base::TimeDelta dead_time_in_history_;
};

CongestionControl* NewAdaptiveCongestionControl(base::TickClock* clock, uint32_t max_bitrate_configured,
                                                uint32_t min_bitrate_configured, double max_frame_rate);
// Always answers `bitrate`; used for audio and for external video encoders.
CongestionControl* NewFixedCongestionControl(uint32_t bitrate);

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_CONGESTION_CONTROL_H_
