/*
 * Keeps a running estimate in microseconds: the first Update seeds it through Reset, later ones
 * blend each measurement into it, and Current reads it back as whole microseconds.
 */
#include "media/cast/net/rtcp/clock_drift_smoother.h"

namespace media {
namespace cast {

ClockDriftSmoother::ClockDriftSmoother(base::TimeDelta time_constant)
    : time_constant_(time_constant), estimate_us_(0.0) {}

ClockDriftSmoother::~ClockDriftSmoother() = default;

base::TimeDelta ClockDriftSmoother::Current() const {
  return base::TimeDelta::FromMicroseconds(static_cast<int64_t>(estimate_us_ + 0.5));
}

void ClockDriftSmoother::Reset(base::TimeTicks now, base::TimeDelta measured_offset) {
  last_update_time_ = now;
  estimate_us_ = static_cast<double>(measured_offset.InMicroseconds());
}

void ClockDriftSmoother::Update(base::TimeTicks now, base::TimeDelta measured_offset) {
  if (last_update_time_.is_null()) {
    Reset(now, measured_offset);
  } else if (now < last_update_time_) {
    // Out of order: nothing to learn.
  } else {
    const double elapsed_us = static_cast<double>((now - last_update_time_).InMicroseconds());
    last_update_time_ = now;
    // With a 30 s constant, a measurement 10 s after the last gets weight 10 / 40 = 0.25, so an
    // estimate of 1000 us and a measurement of 2000 us give 1250 us.
    const double weight = elapsed_us / (elapsed_us + static_cast<double>(time_constant_.InMicroseconds()));
    estimate_us_ = weight * static_cast<double>(measured_offset.InMicroseconds()) + (1.0 - weight) * estimate_us_;
  }
}

base::TimeDelta ClockDriftSmoother::GetDefaultTimeConstant() { return base::TimeDelta::FromSeconds(30); }

}  // namespace cast
}  // namespace media
