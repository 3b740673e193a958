/*
 * Draws numbered test frames on a thread of its own and hands them to the sink at a fixed pace.
 * Everything is laid out in the upright picture's coordinates, and each rectangle is then mapped
 * through the orientation into the buffer, so a reader that undoes the turn finds the marker at
 * the top left and the number in a row of black and white blocks. The orientation follows the time
 * elapsed since the start, while the number follows the tick.
 */
#include "platform/replaykit/synthetic_screen_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/media/pixel_buffer_pool.h"

namespace platform::replaykit {
namespace {

// Fills a rectangle of the upright picture in the buffer, mapping it through
// the turn the phone is held in. The buffer is always 1170 × 2532 (the
// phone's own axes); the upright picture is that, or 2532 × 1170 sideways.
void FillUpright(PixelBuffer& b, int orientation, SyntheticScreenSource::Rect r, uint8_t luma) {
  // A 10 × 10 square at the upright origin lands at (1160, 0) for 6 and at (0, 2522) for 8 in a
  // 1170 × 2532 buffer. Width and height swap in both.
  const int W = b.width();
  const int H = b.height();
  int bx = 0, by = 0, bw = 0, bh = 0;
  switch (orientation) {
    case 3:  // upside down: the buffer is the picture turned half way
      bx = W - r.x - r.w, by = H - r.y - r.h, bw = r.w, bh = r.h;
      break;
    case 6:  // the handler turns a quarter counter-clockwise to make it upright,
             // so the buffer holds the picture turned a quarter clockwise
      bx = W - r.y - r.h, by = r.x, bw = r.h, bh = r.w;
      break;
    case 8:  // and the other way
      bx = r.y, by = H - r.x - r.w, bw = r.h, bh = r.w;
      break;
    default:
      bx = r.x, by = r.y, bw = r.w, bh = r.h;
      break;
  }
  // Clips to the buffer so the fill stays inside its rows. The size shrinks before the origin is
  // zeroed: bx = -5 with bw = 20 becomes 0 and 15.
  if (bx < 0) bw += bx, bx = 0;
  if (by < 0) bh += by, by = 0;
  if (bx + bw > W) bw = W - bx;
  if (by + bh > H) bh = H - by;
  if (bw <= 0 || bh <= 0) return;
  for (int y = by; y < by + bh; ++y) {
    std::memset(b.planeBaseAddress(0) + static_cast<size_t>(y) * b.planeBytesPerRow(0) + bx, luma,
                static_cast<size_t>(bw));
  }
}

}  // namespace

SyntheticScreenSource::Rect SyntheticScreenSource::MarkerRect(int uprightWidth) {
  int bs = BlockSize(uprightWidth);
  return {0, 0, bs, bs};
}

// Bit 0 is the leftmost block. With 100-pixel blocks it starts at x = 200, and bit 3 at x = 500,
// all one block down from the top.
SyntheticScreenSource::Rect SyntheticScreenSource::BitRect(int uprightWidth, int bit) {
  int bs = BlockSize(uprightWidth);
  return {2 * bs + bit * bs, bs, bs, bs};
}

// Paints both planes in full first, so nothing the buffer held before shows through.
void SyntheticScreenSource::Render(PixelBuffer& b, uint32_t number, int orientation) {
  const bool sideways = orientation == 6 || orientation == 8;
  const int uw = sideways ? b.height() : b.width();
  const int uh = sideways ? b.width() : b.height();
  for (int y = 0; y < b.planeHeight(0); ++y) {
    std::memset(b.planeBaseAddress(0) + static_cast<size_t>(y) * b.planeBytesPerRow(0),
                kBackground, static_cast<size_t>(b.planeWidth(0)));
  }
  for (int y = 0; y < b.planeHeight(1); ++y) {
    // 128 in both chroma channels is neutral grey; they are interleaved, hence two bytes for each
    // chroma sample.
    std::memset(b.planeBaseAddress(1) + static_cast<size_t>(y) * b.planeBytesPerRow(1), 128,
                static_cast<size_t>(b.planeWidth(1)) * 2);
  }
  const int bs = BlockSize(uw);
  FillUpright(b, orientation, MarkerRect(uw), kMarker);
  for (int bit = 0; bit < kBits; ++bit) {
    // Highest bit first. Bits of the number above kBits are not drawn, so it reads back modulo
    // 2^kBits.
    bool one = (number >> (kBits - 1 - bit)) & 1;
    FillUpright(b, orientation, BitRect(uw, bit), one ? 255 : 0);
  }
  // The bar moves 12 pixels a frame and starts over before its right edge would leave the picture;
  // `uw` must be larger than `bs`.
  const int bar_x = static_cast<int>((number * 12) % static_cast<uint32_t>(uw - bs));
  FillUpright(b, orientation, {bar_x, 3 * bs, bs, uh - 4 * bs}, kBar);
}

// Unusable arguments fall back to 30 fps, orientation 1 and 2 seconds. The list must not stay
// empty, as Run() takes an index modulo its size.
SyntheticScreenSource::SyntheticScreenSource(int framesPerSecond, std::vector<int> orientations,
                                             double secondsEach)
    : fps_(framesPerSecond > 0 ? framesPerSecond : 30),
      orientations_(orientations.empty() ? std::vector<int>{1} : std::move(orientations)),
      // Bounded, so the orientation's index (elapsed time over this) always
      // fits its integer.
      seconds_each_(std::isfinite(secondsEach) && secondsEach > 0
                        ? std::clamp(secondsEach, 0.001, 1e9)
                        : 2.0) {}

// Ends the thread while the members that Run() reads still exist.
SyntheticScreenSource::~SyntheticScreenSource() { stop(); }

std::string SyntheticScreenSource::description() const {
  return "a synthetic " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " screen at " +
         std::to_string(fps_) + " fps";
}

bool SyntheticScreenSource::start(Sink sink, std::string*) {
  thread_.start("synthetic-scrn", [this, sink = std::move(sink)] { Run(sink); });
  return true;
}

void SyntheticScreenSource::stop() { thread_.stop(); }

void SyntheticScreenSource::Run(const Sink& sink) {
  auto pool = PixelBufferPool::create(kWidth, kHeight, PixelFormat::k420f);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  thread_.runPaced(std::chrono::nanoseconds(1'000'000'000 / fps_), [&](uint64_t tick) {
    const auto n = static_cast<uint32_t>(tick);
    auto buffer = pool ? pool->createPixelBuffer() : nullptr;
    // Without a buffer the frame is skipped and the thread goes on; its number is then missing
    // from the sequence.
    if (!buffer) return true;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // With {6, 3} at 0.05 s each, 0.07 s gives index 1 and so 3, and 0.12 s gives index 2, back to
    // 6.
    const int orientation =
        orientations_[static_cast<size_t>(elapsed / seconds_each_) % orientations_.size()];
    buffer->lockBaseAddress();
    Render(*buffer, n, orientation);
    buffer->unlockBaseAddress();
    auto sample = std::make_shared<BroadcastSample>();
    sample->imageBuffer = std::move(buffer);
    sample->orientation = orientation;
    sample->presentationTime = HostTimeSeconds(HostTimeNow());
    sink(std::move(sample));
    return true;
  });
}

}  // namespace platform::replaykit
