/*
 * Checks both range conversions against fixed expected samples, and that planes of unequal width
 * are refused.
 */
#include "platform/video/range.h"

#include <gtest/gtest.h>

#include "platform/video/testing/testing_images.h"

namespace platform::video {
namespace {

using testing::OwnedPlane;

TEST(RangeTest, FullRangeBecomesVideoRange) {
  OwnedPlane src(4, 1), luma(4, 1), chroma(4, 1);
  const uint8_t in[] = {0, 128, 255, 64};
  for (int i = 0; i < 4; ++i) src.set(i, 0, in[i]);
  ASSERT_TRUE(CopyFullToVideoRange(src.plane, luma.plane, false));
  ASSERT_TRUE(CopyFullToVideoRange(src.plane, chroma.plane, true));
  // For input 64, luma is 16 + (64 * 219 + 127) / 255 = 16 + 55 = 71. Chroma 128 is neutral and
  // must map to itself.
  const uint8_t want_luma[] = {16, 126, 235, 71};
  const uint8_t want_chroma[] = {16, 128, 240, 72};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(luma.at(i, 0), want_luma[i]) << i;
    EXPECT_EQ(chroma.at(i, 0), want_chroma[i]) << i;
  }
  OwnedPlane other(3, 1);
  EXPECT_FALSE(CopyFullToVideoRange(src.plane, other.plane, false));
}

}  // namespace
}  // namespace platform::video
