#ifndef PLATFORM_REPLAYKIT_INTERNAL_CAPTURE_END_H_
#define PLATFORM_REPLAYKIT_INTERNAL_CAPTURE_END_H_

#include <optional>
#include <string>

namespace platform::replaykit::internal {

// How one capture ended, written by whichever part saw the end first (the
// portal's bus, the stream, the source); later ends are ignored, so the
// person reads the first cause only. Every end is a failure of the
// broadcast: a capture ends by itself only when it could not start or when
// the desktop took the screen away (refused it, closed the session, went
// away, or lost its stream), never because the person asked tidelink to
// stop. Lives on the source's thread.
struct CaptureEnd {
  std::optional<std::string> why;

  void End(const std::string& reason) {
    if (!why) why = reason;
  }
  bool ended() const { return why.has_value(); }
};

}  // namespace platform::replaykit::internal

#endif  // PLATFORM_REPLAYKIT_INTERNAL_CAPTURE_END_H_
