// gfx::Size: integer width and height of coded pictures and natural sizes.
// Kept in media/base because the video frame and the encoder are its only
// users; it depends on nothing but the platform's floating geometry.
#ifndef MEDIA_BASE_SIZE_H_
#define MEDIA_BASE_SIZE_H_

#include <cstdint>
#include <string>

#include "platform/media/float_geometry.h"

namespace gfx {

class Size {
 public:
  constexpr Size() = default;
  constexpr Size(int width, int height) : width_(width), height_(height) {}
  // Truncated toward zero; a negative value becomes 0.
  explicit Size(const platform::FloatSize& size);

  int width() const { return width_; }
  int height() const { return height_; }
  void set_width(int width) { width_ = width; }
  void set_height(int height) { height_ = height; }
  // 32-bit product, as the callers expect; their sizes stay below 2^28.
  int GetArea() const { return static_cast<int>(static_cast<uint32_t>(width_) * static_cast<uint32_t>(height_)); }
  bool IsEmpty() const { return width_ <= 0 || height_ <= 0; }
  std::string ToString() const;

  bool operator==(const Size& o) const { return width_ == o.width_ && height_ == o.height_; }
  bool operator!=(const Size& o) const { return !(*this == o); }

 private:
  int width_ = 0;
  int height_ = 0;
};

}  // namespace gfx

#endif  // MEDIA_BASE_SIZE_H_
