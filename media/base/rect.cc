/*
 * Converts floating rectangles to integer ones and formats them; the size part is left to Size,
 * which also removes negatives.
 */
#include "media/base/rect.h"

#include <cmath>

#include "base/strings/stringprintf.h"

namespace gfx {

namespace {
int Truncate(double v) {
  // NaN would pass both limits below and reach an undefined cast.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}
}  // namespace

Rect::Rect(const platform::FloatRect& rect)
    : x_(Truncate(rect.origin.x)),
      y_(Truncate(rect.origin.y)),
      size_(platform::FloatSize{rect.size.width, rect.size.height}) {}

std::string Rect::ToString() const {
  return base::StringPrintf("%d,%d %s", x_, y_, size_.ToString().c_str());
}

}  // namespace gfx
