#include "platform/video/rotation.h"

#include <random>

#include <gtest/gtest.h>

#include "platform/video/testing_images.h"

namespace platform::video {
namespace {

using testing::OwnedPlane;

TEST(RotationTest, QuarterAndHalfTurnsOfAnAsymmetricPattern) {
  // 3 × 2:      1 2 3
  //             4 5 6
  struct Case {
    const char* name;
    Rotation rotation;
    int w, h;
    std::vector<uint8_t> expected;  // row by row
  } cases[] = {
      {"clockwise", Rotation::k90Clockwise, 2, 3, {4, 1, 5, 2, 6, 3}},
      {"counter-clockwise", Rotation::k90CounterClockwise, 2, 3, {3, 6, 2, 5, 1, 4}},
      {"half", Rotation::k180, 3, 2, {6, 5, 4, 3, 2, 1}},
  };
  for (int bpe : {1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bpe == 2 ? " pairs" : " bytes"));
      OwnedPlane src(3, 2, bpe);
      for (int i = 0; i < 6; ++i) {
        src.set(i % 3, i / 3, static_cast<uint8_t>(i + 1), 0);
        if (bpe == 2) src.set(i % 3, i / 3, static_cast<uint8_t>(100 + i + 1), 1);
      }
      OwnedPlane dst(c.w, c.h, bpe);
      ASSERT_TRUE(RotatePlane(src.plane, dst.plane, c.rotation));
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dst.at(i % c.w, i / c.w, 0), c.expected[static_cast<size_t>(i)]) << i;
        if (bpe == 2) {
          EXPECT_EQ(dst.at(i % c.w, i / c.w, 1), 100 + c.expected[static_cast<size_t>(i)]);
        }
      }
    }
  }
}

TEST(RotationTest, TurnsUndoEachOtherOnLargePlanesAndBadShapesAreRefused) {
  std::mt19937 random(7);
  OwnedPlane src(301, 170, 2);
  for (auto& b : src.bytes) b = static_cast<uint8_t>(random());
  OwnedPlane turned(170, 301, 2), back(301, 170, 2), half(301, 170, 2), again(301, 170, 2);
  ASSERT_TRUE(RotatePlane(src.plane, turned.plane, Rotation::k90Clockwise));
  ASSERT_TRUE(RotatePlane(turned.plane, back.plane, Rotation::k90CounterClockwise));
  EXPECT_EQ(testing::PSNR(src.plane, back.plane), 99);
  ASSERT_TRUE(RotatePlane(src.plane, half.plane, Rotation::k180));
  ASSERT_TRUE(RotatePlane(half.plane, again.plane, Rotation::k180));
  EXPECT_EQ(testing::PSNR(src.plane, again.plane), 99);

  EXPECT_FALSE(RotatePlane(src.plane, back.plane, Rotation::k90Clockwise)) << "not swapped";
  OwnedPlane bytes(170, 301, 1);
  EXPECT_FALSE(RotatePlane(src.plane, bytes.plane, Rotation::k90Clockwise)) << "element size";
}

}  // namespace
}  // namespace platform::video
