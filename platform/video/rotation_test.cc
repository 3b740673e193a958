/*
 * Checks RotatePlane for one-byte elements and two-byte pairs in three steps. A six-element
 * picture is compared with results written out by hand, then random planes of many sizes are
 * compared with the coordinate formula of each turn, and last a large plane is turned and turned
 * back. The last test also covers the refusal of mismatched destinations. Sources and destinations
 * are OwnedPlane objects, so each test owns its pixels.
 */
#include "platform/video/rotation.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/video/testing/testing_images.h"

namespace platform::video {
namespace {

using testing::OwnedPlane;

TEST(RotationTest, QuarterAndHalfTurnsOfAnAsymmetricPattern) {
  // 3 × 2:      1 2 3
  //             4 5 6
  struct Case {
    // Names the turn in the failure trace.
    const char* name;
    Rotation rotation;
    // Size of the destination, so quarter turns of the 3 × 2 source list 2 × 3 here.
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
        // The second byte is the first plus 100, so a pair whose bytes were swapped or split would
        // show up as a wrong value.
        if (bpe == 2) src.set(i % 3, i / 3, static_cast<uint8_t>(100 + i + 1), 1);
      }
      OwnedPlane dst(c.w, c.h, bpe);
      ASSERT_TRUE(RotatePlane(src.plane, dst.plane, c.rotation));
      for (int i = 0; i < 6; ++i) {
        // Index i walks the destination row by row. For the clockwise case i = 3 is column 1 of
        // row 1, where 2 is expected.
        EXPECT_EQ(dst.at(i % c.w, i / c.w, 0), c.expected[static_cast<size_t>(i)]) << i;
        if (bpe == 2) {
          EXPECT_EQ(dst.at(i % c.w, i / c.w, 1), 100 + c.expected[static_cast<size_t>(i)]);
        }
      }
    }
  }
}

// Every element lands where the turn puts it, on sizes around the block
// sizes of the fast path (16 bytes, 8 pairs) and its 64-element tiles.
TEST(RotationTest, EveryElementLandsWhereTheTurnPutsIt) {
  // The fixed seed gives the same pixels on each run, so a failure can be repeated.
  std::mt19937 random(11);
  const struct {
    int w, h;
  } sizes[] = {{1, 1}, {7, 5}, {16, 16}, {17, 15}, {8, 24}, {64, 64}, {65, 130}, {143, 31}};
  for (int bpe : {1, 2}) {
    for (auto [w, h] : sizes) {
      OwnedPlane src(w, h, bpe);
      for (auto& b : src.bytes) b = static_cast<uint8_t>(random());
      for (Rotation r : {Rotation::k90Clockwise, Rotation::k90CounterClockwise, Rotation::k180}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " bpe " + std::to_string(bpe) +
                     " turn " + std::to_string(static_cast<int>(r)));
        const bool quarter = r != Rotation::k180;
        OwnedPlane dst(quarter ? h : w, quarter ? w : h, bpe);
        ASSERT_TRUE(RotatePlane(src.plane, dst.plane, r));
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            // Where source (x, y) must land. In a 7 × 5 source, (0, 0) goes to (4, 0) clockwise,
            // to (0, 6) counter-clockwise and to (6, 4) in a half turn.
            const int dx = r == Rotation::k90Clockwise ? h - 1 - y
                           : r == Rotation::k90CounterClockwise ? y
                                                                : w - 1 - x;
            const int dy = r == Rotation::k90Clockwise ? x
                           : r == Rotation::k90CounterClockwise ? w - 1 - x
                                                                : h - 1 - y;
            for (int c = 0; c < bpe; ++c) {
              ASSERT_EQ(dst.at(dx, dy, c), src.at(x, y, c)) << x << "," << y;
            }
          }
        }
      }
    }
  }
}

TEST(RotationTest, TurnsUndoEachOtherOnLargePlanesAndBadShapesAreRefused) {
  std::mt19937 random(7);
  // Neither side is a multiple of 64 or of 8, so partial tiles and leftover elements occur in both
  // directions.
  OwnedPlane src(301, 170, 2);
  for (auto& b : src.bytes) b = static_cast<uint8_t>(random());
  OwnedPlane turned(170, 301, 2), back(301, 170, 2), half(301, 170, 2), again(301, 170, 2);
  ASSERT_TRUE(RotatePlane(src.plane, turned.plane, Rotation::k90Clockwise));
  ASSERT_TRUE(RotatePlane(turned.plane, back.plane, Rotation::k90CounterClockwise));
  // 99 is what PSNR returns for zero error. A single byte off by one among these 102340 would
  // already give about 98.2, so this demands equality.
  EXPECT_EQ(testing::PSNR(src.plane, back.plane), 99);
  ASSERT_TRUE(RotatePlane(src.plane, half.plane, Rotation::k180));
  ASSERT_TRUE(RotatePlane(half.plane, again.plane, Rotation::k180));
  EXPECT_EQ(testing::PSNR(src.plane, again.plane), 99);

  // This destination has the source's own 301 × 170 shape, while a quarter turn needs 170 × 301.
  EXPECT_FALSE(RotatePlane(src.plane, back.plane, Rotation::k90Clockwise)) << "not swapped";
  OwnedPlane bytes(170, 301, 1);
  EXPECT_FALSE(RotatePlane(src.plane, bytes.plane, Rotation::k90Clockwise)) << "element size";
}

}  // namespace
}  // namespace platform::video
