#ifndef PLATFORM_REPLAYKIT_INTERNAL_CAPTURE_END_H_
#define PLATFORM_REPLAYKIT_INTERNAL_CAPTURE_END_H_

#include <optional>
#include <string>

namespace platform::replaykit::internal {

// The desktop took the screen away while it shared it: its session closed
// (its own stop button, or the compositor quitting) or the stream's node
// went. The desktop tells both, in an order that is a race (the bus and
// PipeWire are separate paths), so either reads the same.
inline constexpr char kDesktopStopped[] = "the desktop stopped sharing the screen";
// PipeWire died under the stream. The desktop then closes its session too,
// and may say so before this process hears PipeWire go.
inline constexpr char kPipeWireGone[] = "PipeWire went away";

// How one capture ended, written by whichever part saw the end first (the
// portal's bus, the stream, the source); later ends are ignored, so the
// person reads the first cause only, but for one: PipeWire gone replaces
// the desktop's stop, its consequence. Every end is a failure of the
// broadcast: a capture ends by itself only when it could not start or when
// the desktop took the screen away (refused it, closed the session, went
// away, or lost its stream), never because the person asked tidelink to
// stop. Lives on the source's thread.
struct CaptureEnd {
  std::optional<std::string> why;

  void End(const std::string& reason) {
    if (!why || (*why == kDesktopStopped && reason == kPipeWireGone)) why = reason;
  }
  bool ended() const { return why.has_value(); }
  // The end is the desktop's stop, which PipeWire's end may yet replace.
  bool desktopStopped() const { return why == kDesktopStopped; }
};

}  // namespace platform::replaykit::internal

#endif  // PLATFORM_REPLAYKIT_INTERNAL_CAPTURE_END_H_
