// A rational media time: value / timescale seconds. All zero is the invalid
// time, so a default-constructed MediaTime is invalid.
#ifndef PLATFORM_MEDIA_MEDIA_TIME_H_
#define PLATFORM_MEDIA_MEDIA_TIME_H_

#include <cstdint>

namespace platform {

struct MediaTime {
  static constexpr uint32_t kFlagValid = 1;

  int64_t value = 0;
  int32_t timescale = 0;
  uint32_t flags = 0;
  int64_t epoch = 0;

  static MediaTime make(int64_t value, int32_t timescale) {
    // A non-positive timescale cannot express a time.
    if (timescale <= 0) return MediaTime();
    return MediaTime{value, timescale, kFlagValid, 0};
  }
  static MediaTime invalid() { return MediaTime(); }

  bool isValid() const { return (flags & kFlagValid) && timescale > 0; }
  double seconds() const { return isValid() ? static_cast<double>(value) / timescale : 0.0; }
  // The same time in another timescale, rounded toward zero.
  int64_t valueInTimescale(int32_t other) const;
};

}  // namespace platform

#endif  // PLATFORM_MEDIA_MEDIA_TIME_H_
