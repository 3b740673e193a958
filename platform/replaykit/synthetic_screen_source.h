#ifndef PLATFORM_REPLAYKIT_SYNTHETIC_SCREEN_SOURCE_H_
#define PLATFORM_REPLAYKIT_SYNTHETIC_SCREEN_SOURCE_H_

#include <memory>
#include <vector>

#include "platform/media/pixel_buffer.h"
#include "platform/replaykit/screen_source.h"
#include "platform/replaykit/source_thread.h"

namespace platform::replaykit {

// A phone-like screen for tests and the demo: portrait 1170 × 2532 full-range
// NV12 frames at a steady rate, each showing, as the person holding the
// phone would see it (upright), a dark background, a marker square in the
// top-left corner, the frame number in 16 blocks along the top (white = 1,
// most significant bit first) and a bar that moves. The screen follows a
// scripted sequence of orientations; a sideways or upside-down phone
// delivers its buffer turned accordingly, with the orientation attached, so
// the receiver's picture is upright only when the handler turns it right.
class SyntheticScreenSource : public SampleSource {
 public:
  static constexpr int kWidth = 1170;
  static constexpr int kHeight = 2532;
  static constexpr int kBits = 16;

  // Layout of the upright picture (size w × h), shared with the tests that
  // read it back: block size, and the rectangles of the marker and of bit i.
  struct Rect {
    int x, y, w, h;
  };
  static int BlockSize(int uprightWidth) { return uprightWidth / 20; }
  static Rect MarkerRect(int uprightWidth);
  static Rect BitRect(int uprightWidth, int bit);
  static constexpr uint8_t kBackground = 60;
  static constexpr uint8_t kMarker = 200;
  static constexpr uint8_t kBar = 150;

  // `orientations`: the scripted sequence (EXIF values 1, 3, 6, 8), each
  // held for `secondsEach`.
  SyntheticScreenSource(int framesPerSecond, std::vector<int> orientations, double secondsEach);
  ~SyntheticScreenSource() override;

  bool start(Sink sink, std::string* error) override;
  void stop() override;
  std::string description() const override;

  // Draws frame `number` as held in `orientation` into a 1170 × 2532 buffer.
  static void Render(PixelBuffer& buffer, uint32_t number, int orientation);

 private:
  void Run(const Sink& sink);

  const int fps_;
  const std::vector<int> orientations_;
  const double seconds_each_;
  SourceThread thread_;
};

}  // namespace platform::replaykit

#endif  // PLATFORM_REPLAYKIT_SYNTHETIC_SCREEN_SOURCE_H_
