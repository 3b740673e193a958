#ifndef PLATFORM_VIDEO_PIXEL_TRANSFER_H_
#define PLATFORM_VIDEO_PIXEL_TRANSFER_H_

#include <cstdint>
#include <vector>

#include "platform/video/plane.h"

struct SwsContext;

namespace platform::video {

// Where a picture of srcW × srcH lands inside dstW × dstH when fitted whole
// with its aspect ratio kept: centred, with even position and size so that
// 4:2:0 chroma lines up.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};
Rect LetterboxRect(int srcW, int srcH, int dstW, int dstH);

// Scales a bi-planar 4:2:0 picture into another, letterboxed: the picture
// fits whole and keeps its aspect ratio, the bars are black (luma 16, Cb and
// Cr 128), full-range input becomes the video range the encoder takes, and
// shrinking averages areas. Over libswscale; the scaler is kept while the
// geometry stays the same. One session per thread (the video queue).
class PixelTransferSession {
 public:
  PixelTransferSession() = default;
  PixelTransferSession(const PixelTransferSession&) = delete;
  PixelTransferSession& operator=(const PixelTransferSession&) = delete;
  ~PixelTransferSession();

  // false (dst untouched or partly written) when a plane is unusable or the
  // scaler cannot be made.
  bool transfer(const NV12Image& src, bool srcFullRange, const NV12Image& dst);

  // Frees the scaler.
  void invalidate();

 private:
  SwsContext* context_ = nullptr;
  std::vector<uint8_t> scratch_;
};

}  // namespace platform::video

#endif  // PLATFORM_VIDEO_PIXEL_TRANSFER_H_
