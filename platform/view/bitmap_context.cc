/*
 * Composes affine transforms and manages a bitmap surface over borrowed memory. create() checks
 * the geometry that clear() later relies on to stay inside the rows. Drawing transforms collect in
 * ctm_, and deviceTransform() puts the vertical flip after them.
 */
#include "platform/view/bitmap_context.h"

#include <cstring>

namespace platform {

AffineTransform AffineTransform::concat(const AffineTransform& f) const {
  // (this ∘ f)(p) = this(f(p)).
  AffineTransform r;
  r.a = a * f.a + c * f.b;
  r.b = b * f.a + d * f.b;
  r.c = a * f.c + c * f.d;
  r.d = b * f.c + d * f.d;
  r.tx = a * f.tx + c * f.ty + tx;
  r.ty = b * f.tx + d * f.ty + ty;
  return r;
}

void AffineTransform::apply(double x, double y, double* ox, double* oy) const {
  *ox = a * x + c * y + tx;
  *oy = b * x + d * y + ty;
}

std::unique_ptr<BitmapContext> BitmapContext::create(uint8_t* data, int width, int height,
                                                     size_t bytesPerRow) {
  // The sign of width is tested before the cast, where a negative value would turn into a huge
  // size.
  if (data == nullptr || width <= 0 || height <= 0 ||
      bytesPerRow < static_cast<size_t>(width) * 4) {
    return nullptr;
  }
  return std::unique_ptr<BitmapContext>(new BitmapContext(data, width, height, bytesPerRow));
}

void BitmapContext::clear() {
  for (int y = 0; y < height_; ++y) {
    // Goes row by row because the padding between rows must keep its bytes.
    std::memset(data_ + static_cast<size_t>(y) * bytes_per_row_, 0,
                static_cast<size_t>(width_) * 4);
  }
}

AffineTransform BitmapContext::deviceTransform() const {
  // At height 4, y = 0 maps to 4 and y = 4 maps to 0.
  const AffineTransform flip{1, 0, 0, -1, 0, static_cast<double>(height_)};
  return flip.concat(ctm_);
}

}  // namespace platform
