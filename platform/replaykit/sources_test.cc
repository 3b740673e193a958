/*
 * Runs the sound and screen sources for real and checks what they deliver. In the tests that
 * capture, a source is started with a Collector's sink, the test waits until enough samples have
 * come in from the source's thread, stops the source and then reads the samples under the lock.
 * The marker and frame number are checked without a thread, by drawing into a buffer and reading
 * points back through the inverse of the turn. Starts that must fail are checked by their result
 * and error text.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/replaykit/sound_sources.h"
#include "platform/replaykit/testing/xvfb_display.h"
#include "platform/replaykit/synthetic_screen_source.h"
#include "platform/replaykit/x11_screen_source.h"

namespace platform::replaykit {
namespace {

// Collects samples from a running source until `count` arrived.
struct Collector {
  // Guards `samples`, which the source's thread appends to while the test's thread waits or reads.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::shared_ptr<const BroadcastSample>> samples;
  // The sink keeps a pointer to this collector, so the collector must outlive the source's run:
  // stop() comes first.
  SampleSource::Sink sink() {
    return [this](std::shared_ptr<const BroadcastSample> s) {
      std::lock_guard<std::mutex> lock(mutex);
      samples.push_back(std::move(s));
      cv.notify_all();
    };
  }
  // False after 20 seconds without enough samples, so a silent source fails the test instead of
  // hanging it. More than `count` may be there by the time it returns.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return samples.size() >= count; });
  }
};

uint8_t LumaAt(const PixelBuffer& b, int x, int y) {
  // Rows are stepped by the plane's stride, which may be larger than the width.
  return b.planeBaseAddress(0)[static_cast<size_t>(y) * b.planeBytesPerRow(0) + x];
}

// Reads a point of the upright picture from a buffer delivered in
// `orientation`, undoing the turn the handler would make.
uint8_t UprightLuma(const PixelBuffer& b, int orientation, int ux, int uy) {
  // With a 1170 × 2532 buffer, the upright point (0, 0) lies at (1169, 2531) for 3, at (1169, 0)
  // for 6 and at (0, 2531) for 8.
  const int W = b.width(), H = b.height();
  switch (orientation) {
    case 3:
      return LumaAt(b, W - 1 - ux, H - 1 - uy);
    case 6:
      return LumaAt(b, W - 1 - uy, ux);
    case 8:
      return LumaAt(b, uy, H - 1 - ux);
    default:
      return LumaAt(b, ux, uy);
  }
}

TEST(SyntheticScreenSourceTest, FrameNumberAndMarkerReadBackUprightInEveryOrientation) {
  for (int orientation : {1, 3, 6, 8}) {
    SCOPED_TRACE(orientation);
    auto b = PixelBuffer::create(SyntheticScreenSource::kWidth, SyntheticScreenSource::kHeight,
                                 PixelFormat::k420f);
    // Its bits differ when read backwards, so a mirrored row of blocks would not pass.
    const uint32_t number = 0xA5C3;
    SyntheticScreenSource::Render(*b, number, orientation);
    const int uw = (orientation == 6 || orientation == 8) ? b->height() : b->width();
    const int uh = (orientation == 6 || orientation == 8) ? b->width() : b->height();
    // Sampling the middle of a block keeps the result clear of its edges.
    auto centre = [&](SyntheticScreenSource::Rect r) {
      return UprightLuma(*b, orientation, r.x + r.w / 2, r.y + r.h / 2);
    };
    EXPECT_EQ(centre(SyntheticScreenSource::MarkerRect(uw)), SyntheticScreenSource::kMarker);
    uint32_t read = 0;
    for (int bit = 0; bit < SyntheticScreenSource::kBits; ++bit) {
      // The leftmost block is the highest bit, so each later one shifts the number up.
      read = (read << 1) | (centre(SyntheticScreenSource::BitRect(uw, bit)) > 128 ? 1 : 0);
    }
    EXPECT_EQ(read, number);
    // Only the top-left corner carries the marker.
    const int bs = SyntheticScreenSource::BlockSize(uw);
    // The moving bar ends one block above the bottom, so this corner is background whatever the
    // number.
    EXPECT_EQ(UprightLuma(*b, orientation, uw - bs / 2, uh - bs / 2), SyntheticScreenSource::kBackground);
    EXPECT_EQ(UprightLuma(*b, orientation, uw - bs / 2, bs / 2), SyntheticScreenSource::kBackground);
  }
}

TEST(SyntheticScreenSourceTest, DeliversNumberedFramesWithTheScriptedOrientations) {
  // At 100 frames a second, 0.05 s is about five frames per orientation, so twelve frames reach
  // past the first change to 3.
  SyntheticScreenSource source(100, {6, 3}, 0.05);
  Collector c;
  std::string error;
  ASSERT_TRUE(source.start(c.sink(), &error));
  ASSERT_TRUE(c.WaitFor(12));
  // Stopped before the lock is taken: stop() joins the thread, which could otherwise be blocked in
  // the sink on that same mutex.
  source.stop();
  std::lock_guard<std::mutex> lock(c.mutex);
  bool saw6 = false, saw3 = false;
  for (size_t i = 0; i < c.samples.size(); ++i) {
    const auto& s = *c.samples[i];
    ASSERT_TRUE(s.imageBuffer);
    EXPECT_EQ(s.imageBuffer->format(), PixelFormat::k420f);
    saw6 |= s.orientation == 6;
    saw3 |= s.orientation == 3;
    if (i > 0) {
      EXPECT_GT(s.presentationTime, c.samples[i - 1]->presentationTime);
    }
  }
  EXPECT_TRUE(saw6 && saw3);
}

TEST(SoundSourcesTest, TheToneComesInTenMillisecondBuffersWithHostTimes) {
  SineSoundSource sine(1000);
  Collector c;
  std::string error;
  ASSERT_TRUE(sine.start(c.sink(), &error));
  ASSERT_TRUE(c.WaitFor(5));
  sine.stop();
  std::lock_guard<std::mutex> lock(c.mutex);
  for (size_t i = 0; i < 5; ++i) {
    const auto& s = *c.samples[i];
    EXPECT_EQ(s.audioFrames, 480u);
    EXPECT_EQ(s.audioFormat.sample_rate, 48000);
    EXPECT_EQ(s.audioFormat.bytes_per_frame, 4u);
    EXPECT_EQ(s.audioData.size(), 480u * 4);
    EXPECT_EQ(s.audioBufferList().size(), 1u);
    if (i > 0) {
      // Exact, because the source derives the time from the frames produced (480 at 48 kHz is
      // 10,000,000 ns) and does not read the clock for each buffer.
      EXPECT_EQ(s.hostTime - c.samples[i - 1]->hostTime, 10'000'000u);
    }
  }
  // Left equals right; the first frames rise from zero.
  auto* pcm = reinterpret_cast<const int16_t*>(c.samples[0]->audioData.data());
  EXPECT_EQ(pcm[0], 0);
  EXPECT_EQ(pcm[2], pcm[3]);
  // At 1000 Hz a cycle is 48 frames, so the second frame is 8000 · sin(2π / 48), about 1044.
  EXPECT_GT(pcm[2], 0);
}

TEST(SoundSourcesTest, NoSoundServerIsReported) {
  // A server address where nothing listens.
  setenv("PULSE_SERVER", "unix:/nonexistent/beamtide-no-server", 1);
  // The source connects without naming a server, so the library takes the address from the
  // environment.
  PulseMonitorSoundSource pulse;
  Collector c;
  std::string error;
  EXPECT_FALSE(pulse.start(c.sink(), &error));
  EXPECT_FALSE(error.empty());
  unsetenv("PULSE_SERVER");
}

// Under a private Xvfb: a white window on the black root shows up where it
// was put, as full-range white.
TEST(X11ScreenSourceTest, CapturesAWindowUnderXvfb) {
  auto xvfb = testing::XvfbDisplay::start(640, 480);
  if (!xvfb) GTEST_SKIP() << "no Xvfb";
  xvfb->showWhiteWindow(100, 50, 200, 120);
  const std::string display = xvfb->name();

  X11ScreenSource source(30, display);
  Collector c;
  std::string error;
  ASSERT_TRUE(source.start(c.sink(), &error)) << error;
  ASSERT_TRUE(c.WaitFor(3));
  source.stop();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    const auto& b = *c.samples.back()->imageBuffer;
    EXPECT_EQ(b.width(), 640);
    EXPECT_EQ(b.height(), 480);
    EXPECT_EQ(b.format(), PixelFormat::k420f);
    EXPECT_FALSE(c.samples.back()->orientation) << "a desktop carries no orientation";
    // The middle of a 200 × 120 window at (100, 50). Video-range white would be 235 and fail here,
    // as its black, 16, would fail below.
    EXPECT_GE(LumaAt(b, 200, 110), 250) << "the window";
    EXPECT_LE(LumaAt(b, 20, 20), 5) << "the root";
    EXPECT_LE(LumaAt(b, 320, 300), 5);
  }
  // The display goes only after stop() has ended the capture.
  xvfb.reset();

  X11ScreenSource none(30, ":9999");
  EXPECT_FALSE(none.start(c.sink(), &error));
  EXPECT_NE(error.find("cannot open display"), std::string::npos) << error;
}

}  // namespace
}  // namespace platform::replaykit
