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
// PipeWire died while the desktop had not shared the screen yet (its
// picker open): the desktop does not say so, and shares nothing after.
inline constexpr char kPipeWireGoneBeforeSharing[] =
    "PipeWire went away before the desktop shared the screen";
// The session bus went away. Its going is told in whichever way this
// process hears first: the bus's connection closed, the portal leaving the
// bus (a bus that shuts down drops its clients one by one), or the
// desktop, which goes with its bus, no longer sharing.
inline constexpr char kBusGone[] = "the session bus closed the connection";

// How one capture ended, written by whichever part saw the end first (the
// portal's bus, the stream, the source); later ends are ignored, so the
// person reads the first cause only, but for one kind: the desktop's stop,
// its session closed or its portal gone are consequences of PipeWire or
// the session bus going away, which may be heard after them, and such a
// cause then replaces them. Every end is a failure of the broadcast: a
// capture ends by itself only when it could not start or when the desktop
// took the screen away (refused it, closed the session, went away, or lost
// its stream), never because the person asked tidelink to stop. Lives on
// the source's thread.
struct CaptureEnd {
  enum class Kind {
    kFinal,        // what it says
    kConsequence,  // perhaps of a cause heard later
    kCause,        // replaces a consequence
  };

  std::optional<std::string> why;
  Kind kind = Kind::kFinal;

  void End(const std::string& reason, Kind reason_kind = Kind::kFinal) {
    if (why && !(kind == Kind::kConsequence && reason_kind == Kind::kCause)) return;
    why = reason;
    kind = reason_kind;
  }
  bool ended() const { return why.has_value(); }
  // The end may yet be replaced by its cause: worth asking PipeWire and
  // the bus whether they are still there.
  bool unsettled() const { return why && kind == Kind::kConsequence; }
};

}  // namespace platform::replaykit::internal

#endif  // PLATFORM_REPLAYKIT_INTERNAL_CAPTURE_END_H_
