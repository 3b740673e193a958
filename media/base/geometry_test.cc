/*
 * Checks how floating geometry becomes integers, including NaN and huge values, plus text form and
 * area.
 */
#include <gtest/gtest.h>

#include "media/base/rect.h"
#include "media/base/size.h"

namespace gfx {
namespace {

TEST(GeometryTest, FromFloatGeometryTruncatesAndClamps) {
  Size size(platform::FloatSize{-3.0, 719.9});
  EXPECT_EQ(0, size.width());
  EXPECT_EQ(719, size.height());
  // The origin keeps its sign, so -1.5 becomes -1, while the width of -0.5 ends at 0.
  Rect rect(platform::FloatRect{{-1.5, 2.7}, {-0.5, 10.2}});
  EXPECT_EQ(-1, rect.x());
  EXPECT_EQ(2, rect.y());
  EXPECT_EQ(0, rect.width());
  EXPECT_EQ(10, rect.height());
  EXPECT_EQ("1280x720", Size(1280, 720).ToString());
  EXPECT_EQ(1280 * 720, Size(1280, 720).GetArea());
  // Hostile values do not overflow.
  EXPECT_EQ(0, Size(platform::FloatSize{0.0 / 0.0, 1e300}).width());
  EXPECT_EQ(2147483647, Size(platform::FloatSize{0.0 / 0.0, 1e300}).height());
}

}  // namespace
}  // namespace gfx
