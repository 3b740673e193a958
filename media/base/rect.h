// gfx::Rect: an integer origin and size (visible rectangles of frames).
#ifndef MEDIA_BASE_RECT_H_
#define MEDIA_BASE_RECT_H_

#include <string>

#include "media/base/size.h"
#include "platform/media/float_geometry.h"

namespace gfx {

class Rect {
 public:
  constexpr Rect() = default;
  constexpr Rect(int width, int height) : size_(width, height) {}
  constexpr Rect(int x, int y, int width, int height) : x_(x), y_(y), size_(width, height) {}
  constexpr explicit Rect(const Size& size) : size_(size) {}
  // Origin truncated toward zero; size truncated, then raised to 0.
  explicit Rect(const platform::FloatRect& rect);

  int x() const { return x_; }
  int y() const { return y_; }
  int width() const { return size_.width(); }
  int height() const { return size_.height(); }
  int right() const { return x_ + width(); }
  int bottom() const { return y_ + height(); }
  const Size& size() const { return size_; }
  bool IsEmpty() const { return size_.IsEmpty(); }
  std::string ToString() const;

  bool operator==(const Rect& o) const { return x_ == o.x_ && y_ == o.y_ && size_ == o.size_; }

 private:
  int x_ = 0;
  int y_ = 0;
  Size size_;
};

}  // namespace gfx

#endif  // MEDIA_BASE_RECT_H_
