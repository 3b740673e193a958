#ifndef PLATFORM_REPLAYKIT_X11_SCREEN_SOURCE_H_
#define PLATFORM_REPLAYKIT_X11_SCREEN_SOURCE_H_

#include <memory>
#include <string>

#include "platform/replaykit/screen_source.h"
#include "platform/replaykit/source_thread.h"

namespace platform::replaykit {

// The X11 screen of $DISPLAY (or the display named), captured through xcb
// into shared memory (MIT-SHM; works under Xvfb) at a steady rate and
// converted to full-range NV12 with BT.709 colours, as a phone delivers its
// screen. A desktop carries no orientation. Falls back to plain image
// requests when the server lacks shared memory. start() fails without a
// display; a display that goes away later (the X server quit) ends the
// source as a failure, with a line that says so.
class X11ScreenSource : public SampleSource {
 public:
  explicit X11ScreenSource(int framesPerSecond, std::string display = "");
  ~X11ScreenSource() override;
  bool start(Sink sink, std::string* error) override;
  void stop() override;
  std::string description() const override;

 private:
  struct Capture;
  void Run(const Sink& sink);

  const int fps_;
  const std::string display_;
  std::unique_ptr<Capture> capture_;
  SourceThread thread_;
};

}  // namespace platform::replaykit

#endif  // PLATFORM_REPLAYKIT_X11_SCREEN_SOURCE_H_
