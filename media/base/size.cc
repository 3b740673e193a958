#include "media/base/size.h"

#include <cmath>

#include "base/strings/stringprintf.h"

namespace gfx {

namespace {
int TruncateNonNegative(double v) {
  // NaN and negatives are 0; values beyond int clamp rather than overflow.
  if (!(v > 0)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  return static_cast<int>(v);
}
}  // namespace

Size::Size(const platform::FloatSize& size)
    : width_(TruncateNonNegative(size.width)), height_(TruncateNonNegative(size.height)) {}

std::string Size::ToString() const { return base::StringPrintf("%dx%d", width_, height_); }

}  // namespace gfx
