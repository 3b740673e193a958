#ifndef MEDIA_CAST_LOGGING_RECEIVER_TIME_OFFSET_ESTIMATOR_IMPL_H_
#define MEDIA_CAST_LOGGING_RECEIVER_TIME_OFFSET_ESTIMATOR_IMPL_H_

#include <cstdint>
#include <map>
#include <utility>

#include "base/time/time.h"
#include "media/cast/logging/receiver_time_offset_estimator.h"

namespace media {
namespace cast {

// The upper bound comes from packets (sent here, received there), the lower
// bound from acknowledgements (sent there, received here). Each bound follows
// smaller deltas at once and larger ones slowly, so a burst of queueing does
// not widen it. Used on the logger's thread only.
class ReceiverTimeOffsetEstimatorImpl : public ReceiverTimeOffsetEstimator {
 public:
  ReceiverTimeOffsetEstimatorImpl();
  ~ReceiverTimeOffsetEstimatorImpl() override;

  void OnReceiveFrameEvent(const FrameEvent& frame_event) override;
  void OnReceivePacketEvent(const PacketEvent& packet_event) override;
  bool GetReceiverOffsetBounds(base::TimeDelta* lower_bound,
                               base::TimeDelta* upper_bound) override;

  class BoundCalculator {
   public:
    // Pending keys beyond this are dropped, smallest first, so a peer that
    // never answers cannot grow the map.
    static constexpr size_t kMaxEventTimesMapSize = 500;
    // A larger delta moves the bound up by this fraction of the difference.
    static constexpr int kClockDriftSpeed = 500;

    BoundCalculator();
    ~BoundCalculator();
    bool has_bound() const { return has_bound_; }
    base::TimeDelta bound() const { return bound_; }

    void SetSent(uint32_t rtp, uint32_t packet_id, bool audio, base::TimeTicks t);
    void SetReceived(uint32_t rtp, uint32_t packet_id, bool audio, base::TimeTicks t);

   private:
    void SetTime(uint64_t key, bool sent, base::TimeTicks t);
    void UpdateBound(base::TimeTicks sent, base::TimeTicks received);
    void CheckUpdate(uint64_t key);

    std::map<uint64_t, std::pair<base::TimeTicks, base::TimeTicks>> events_;
    bool has_bound_ = false;
    base::TimeDelta bound_;
  };

 private:
  BoundCalculator upper_bound_;
  BoundCalculator lower_bound_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_LOGGING_RECEIVER_TIME_OFFSET_ESTIMATOR_IMPL_H_
