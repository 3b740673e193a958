#ifndef PLATFORM_REPLAYKIT_INTERNAL_CAPTURE_END_H_
#define PLATFORM_REPLAYKIT_INTERNAL_CAPTURE_END_H_

#include <cstdint>
#include <optional>
#include <string>

namespace platform::replaykit::internal {

// How one capture ended, written by whichever part saw the end first (the
// portal's bus, the stream, the source); later ends are ignored, so the
// person reads the first cause only. Lives on the source's thread.
struct CaptureEnd {
  std::optional<std::string> why;
  bool failed = false;  // it never got going
  uint64_t frames = 0;  // delivered so far: an end before the first is a failure

  void End(const std::string& reason, bool never_went) {
    if (why) return;
    why = reason;
    failed = never_went;
  }
  bool ended() const { return why.has_value(); }
};

}  // namespace platform::replaykit::internal

#endif  // PLATFORM_REPLAYKIT_INTERNAL_CAPTURE_END_H_
