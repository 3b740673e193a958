#ifndef PLATFORM_REPLAYKIT_PORTAL_SCREEN_SOURCE_H_
#define PLATFORM_REPLAYKIT_PORTAL_SCREEN_SOURCE_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/replaykit/screen_source.h"
#include "platform/replaykit/source_thread.h"

namespace platform::replaykit {

// The desktop's screen as a Wayland desktop hands it out: a ScreenCast
// session with the desktop portal over the session bus (CreateSession,
// SelectSources for one monitor, Start, OpenPipeWireRemote), then the
// frames of the PipeWire node the portal names. Frames come as shared
// memory, or as DMA-BUF mapped for reading; their size, stride and pixel
// layout come from the format negotiated with the stream and may change
// mid-stream (a monitor laid out anew), which is followed. Each is
// converted to full-range NV12 with BT.709 colours as the X11 source does,
// with the pointer drawn in: by the desktop where it offers that, else from
// the stream's cursor metadata. Frames are passed on at the stream's pace,
// never faster than `framesPerSecond`.
//
// start() returns at once; the session is set up on the source's thread,
// where the desktop may first ask the person which screen to share (its
// picker). The portal's restore token is handed to `saveToken` and offered
// again next time through `loadToken`, so the picker shows on the first
// broadcast only; a kept token the portal refuses is forgotten (`saveToken`
// hears an empty one) and the desktop asked once more without it, picker
// and all. The person hears (the notice handler) when the desktop is asked
// for the screen, and of a refused token. Whatever ends the source by
// itself (the picker refused, no portal, no PipeWire, the desktop closing
// the session or its stream going away) is reported once through the end
// handler with one line for the person; the source then delivers nothing
// more. stop() ends the session from any state without waiting on the
// desktop.
class PortalScreenSource : public SampleSource {
 public:
  struct Options {
    int framesPerSecond = 30;
    std::function<std::optional<std::string>()> loadToken;
    std::function<void(const std::string&)> saveToken;  // "": forget the kept one
  };

  // The line for a picker the person cancelled or the desktop refused.
  static constexpr const char* kRefused = "the desktop refused to share the screen";

  explicit PortalScreenSource(Options options);
  ~PortalScreenSource() override;
  bool start(Sink sink, std::string* error) override;
  void stop() override;
  std::string description() const override;

 private:
  void Run(const Sink& sink);

  const Options options_;
  int wake_fd_ = -1;  // an eventfd: stop() writes, the thread's poll wakes
  SourceThread thread_;
};

}  // namespace platform::replaykit

#endif  // PLATFORM_REPLAYKIT_PORTAL_SCREEN_SOURCE_H_
