#include "platform/media/media_time.h"

namespace platform {

int64_t MediaTime::valueInTimescale(int32_t other) const {
  if (!isValid() || other <= 0) return 0;
  if (other == timescale) return value;
  // 128-bit intermediate: a microsecond value times a 90 kHz scale overflows
  // 64 bits after a few days of uptime.
  __int128 scaled = static_cast<__int128>(value) * other / timescale;
  return static_cast<int64_t>(scaled);
}

}  // namespace platform
