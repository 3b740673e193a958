#ifndef PLATFORM_VIEW_BITMAP_CONTEXT_H_
#define PLATFORM_VIEW_BITMAP_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  // This transform applied after `first`.
  AffineTransform concat(const AffineTransform& first) const;
  void apply(double x, double y, double* ox, double* oy) const;
};

enum class InterpolationQuality { kNone, kLow, kMedium, kHigh };

// A drawing surface over 32-bit little-endian pixels with the first byte
// skipped (B, G, R, X in memory): 8 bits a component, device RGB. Its user
// space has the origin at the bottom-left, y pointing up, as bitmap
// contexts do; deviceTransform() maps user space onto memory rows (row 0 on
// top). Borrows the memory. One thread.
class BitmapContext {
 public:
  // nullptr for a null base, a zero size or rows shorter than width × 4.
  static std::unique_ptr<BitmapContext> create(uint8_t* data, int width, int height,
                                               size_t bytesPerRow);

  uint8_t* data() const { return data_; }
  int width() const { return width_; }
  int height() const { return height_; }
  size_t bytesPerRow() const { return bytes_per_row_; }

  // Transparent black over the whole surface.
  void clear();
  void setInterpolationQuality(InterpolationQuality q) { quality_ = q; }
  InterpolationQuality interpolationQuality() const { return quality_; }
  void concatCTM(const AffineTransform& t) { ctm_ = ctm_.concat(t); }
  const AffineTransform& ctm() const { return ctm_; }
  // User space to memory: the current transform, then the flip onto rows.
  AffineTransform deviceTransform() const;

 private:
  BitmapContext(uint8_t* data, int width, int height, size_t bytesPerRow)
      : data_(data), width_(width), height_(height), bytes_per_row_(bytesPerRow) {}

  uint8_t* const data_;
  const int width_;
  const int height_;
  const size_t bytes_per_row_;
  AffineTransform ctm_;
  InterpolationQuality quality_ = InterpolationQuality::kLow;
};

}  // namespace platform

#endif  // PLATFORM_VIEW_BITMAP_CONTEXT_H_
