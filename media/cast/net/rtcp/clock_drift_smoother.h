// A weighted moving average of a clock offset, weighting each measurement by
// the time since the previous one. A plain value; one thread.
#ifndef MEDIA_CAST_NET_RTCP_CLOCK_DRIFT_SMOOTHER_H_
#define MEDIA_CAST_NET_RTCP_CLOCK_DRIFT_SMOOTHER_H_

#include "base/time/time.h"

namespace media {
namespace cast {

class ClockDriftSmoother {
 public:
  explicit ClockDriftSmoother(base::TimeDelta time_constant);
  ~ClockDriftSmoother();

  base::TimeDelta Current() const;
  void Reset(base::TimeTicks now, base::TimeDelta measured_offset);
  // A measurement older than the last update is ignored.
  void Update(base::TimeTicks now, base::TimeDelta measured_offset);

  // 30 seconds.
  static base::TimeDelta GetDefaultTimeConstant();

 private:
  const base::TimeDelta time_constant_;
  base::TimeTicks last_update_time_;
  double estimate_us_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_RTCP_CLOCK_DRIFT_SMOOTHER_H_
