#ifndef PLATFORM_VIDEO_PLANE_H_
#define PLATFORM_VIDEO_PLANE_H_

#include <cstddef>
#include <cstdint>

namespace platform::video {

// A rectangle of pixels in memory: `height` rows of `width` elements, each
// element `bytesPerElement` bytes (1 for a luma plane, 2 for a plane of
// interleaved Cb,Cr pairs), rows `rowBytes` apart. Views borrow the memory.
struct Plane {
  uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  ptrdiff_t rowBytes = 0;
  int bytesPerElement = 1;

  uint8_t* row(int y) const { return data + y * rowBytes; }
  bool valid() const {
    return data != nullptr && width > 0 && height > 0 &&
           (bytesPerElement == 1 || bytesPerElement == 2) &&
           rowBytes >= static_cast<ptrdiff_t>(width) * bytesPerElement;
  }
};

// A bi-planar 4:2:0 picture: a luma plane and a plane of Cb,Cr pairs at half
// the width and height (rounded up).
struct NV12Image {
  Plane y;
  Plane uv;
  int width() const { return y.width; }
  int height() const { return y.height; }
};

// Sets every element of `plane` to `value` (one byte per channel).
void FillPlane(const Plane& plane, const uint8_t value[2]);

}  // namespace platform::video

#endif  // PLATFORM_VIDEO_PLANE_H_
