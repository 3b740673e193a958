#ifndef MEDIA_CAST_SENDER_INTERNAL_RTP_TIME_H_
#define MEDIA_CAST_SENDER_INTERNAL_RTP_TIME_H_

#include <cstdint>
#include <limits>

#include "base/time/time.h"

namespace media {
namespace cast {
namespace internal {

// Every video frame's RTP timestamp counts 90 kHz ticks.
constexpr int kVideoRtpTimebase = 90000;

// `delta` in RTP units of `timebase` per second: the product in saturating
// 64-bit arithmetic, then divided with truncation toward zero, so a time far
// out (a fuzzed or stepped clock) gives the extreme value, never undefined
// behaviour.
inline int64_t ToRtpUnits(base::TimeDelta delta, int timebase) {
  const int64_t us = delta.InMicroseconds();
  int64_t product;
  if (__builtin_mul_overflow(us, int64_t{timebase}, &product)) {
    product = (us < 0) != (timebase < 0) ? std::numeric_limits<int64_t>::min()
                                         : std::numeric_limits<int64_t>::max();
  }
  return product / base::TimeDelta::FromSeconds(1).InMicroseconds();
}

// The RTP timestamp of a video frame with media timestamp `timestamp`: the
// one the frame is logged with when captured and the one sent on the wire.
inline uint32_t VideoRtpTimestamp(base::TimeDelta timestamp) {
  return static_cast<uint32_t>(ToRtpUnits(timestamp, kVideoRtpTimebase));
}

}  // namespace internal
}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_INTERNAL_RTP_TIME_H_
