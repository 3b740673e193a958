/*
 * Checks the letterbox geometry on its own, then sends a portrait picture through one session
 * several times. The second test keeps the same source, target and session throughout, so later
 * steps also exercise state left by earlier ones.
 */
#include "platform/video/pixel_transfer.h"

#include <gtest/gtest.h>

#include "platform/video/testing/testing_images.h"

namespace platform::video {
namespace {

using testing::OwnedNV12;

// Sizes round down to even: 1170 * 480 / 2532 is 221.8, which gives 220, and the left bar is (848
// - 220) / 2 = 314.
TEST(PixelTransferTest, LetterboxRect) {
  struct Case {
    const char* name;
    int sw, sh, dw, dh;
    Rect expected;
  } cases[] = {
      {"portrait phone into 720p", 1170, 2532, 1280, 720, {474, 0, 332, 720}},
      {"same aspect", 1920, 1080, 1280, 720, {0, 0, 1280, 720}},
      {"wider than the target", 2000, 500, 1280, 720, {0, 200, 1280, 320}},
      {"odd sizes stay even", 333, 333, 848, 480, {184, 0, 480, 480}},
      {"portrait into 480p", 1170, 2532, 848, 480, {314, 0, 220, 480}},
      {"empty source", 0, 10, 1280, 720, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LetterboxRect(c.sw, c.sh, c.dw, c.dh), c.expected);
  }
}

TEST(PixelTransferTest, LetterboxesWithBlackBarsAndConvertsTheRange) {
  OwnedNV12 src(1170, 2532);
  for (auto& b : src.y.bytes) b = 255;  // full-range white
  for (auto& b : src.uv.bytes) b = 128;
  OwnedNV12 dst(1280, 720);
  for (auto& b : dst.y.bytes) b = 77;  // stale content must not survive
  PixelTransferSession session;
  ASSERT_TRUE(session.transfer(src.image, true, dst.image));
  // The picture covers columns 474 to 805 and the full height, so 473 and 806 are the bar pixels
  // right beside it.
  for (int y : {0, 359, 719}) {
    EXPECT_EQ(dst.y.at(0, y), 16);
    EXPECT_EQ(dst.y.at(473, y), 16);
    EXPECT_EQ(dst.y.at(600, y), 235) << "white in video range";
    EXPECT_EQ(dst.y.at(806, y), 16);
    EXPECT_EQ(dst.uv.at(10, y / 2, 0), 128);
    EXPECT_EQ(dst.uv.at(10, y / 2, 1), 128);
  }
  // Full-range black becomes video-range black, too.
  for (auto& b : src.y.bytes) b = 0;
  ASSERT_TRUE(session.transfer(src.image, true, dst.image));
  EXPECT_EQ(dst.y.at(600, 300), 16);
  // Video-range input is kept as it is.
  for (auto& b : src.y.bytes) b = 235;
  // Same geometry, other range: a kept scaler must not carry over the earlier conversion.
  ASSERT_TRUE(session.transfer(src.image, false, dst.image));
  EXPECT_EQ(dst.y.at(600, 300), 235);

  // A target too small for an even-sized picture is refused.
  OwnedNV12 tiny(1, 1);
  EXPECT_FALSE(session.transfer(src.image, true, tiny.image));
  session.invalidate();
  EXPECT_TRUE(session.transfer(src.image, true, dst.image)) << "works again after invalidate";
}

}  // namespace
}  // namespace platform::video
