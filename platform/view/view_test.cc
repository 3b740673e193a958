// The display link in virtual time, and the bitmap context's coordinates.
#include <gtest/gtest.h>

#include "platform/runloop/manual_clock.h"
#include "platform/view/bitmap_context.h"
#include "platform/view/display_link.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

// Puts a manual clock, starting at 50 s, on the current run loop and gives the old clock back
// afterwards, since the loop is shared beyond one test.
class DisplayLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = RunLoop::current().setClock(clock_); }
  void TearDown() override { RunLoop::current().setClock(previous_); }
  // Moves virtual time by `ms`, one millisecond at a time, serving timers.
  void Advance(int ms) {
    // Small steps let each timer deadline be served as it falls due, not several in one jump.
    for (int i = 0; i < ms; ++i) {
      clock_->advance(milliseconds(1));
      RunLoop::current().runOnce(kDefaultMode);
    }
  }
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(TimePoint(std::chrono::seconds(50)));
  std::shared_ptr<Clock> previous_;
};

TEST_F(DisplayLinkTest, FiresPerRefreshHonoursIntervalPauseAndInvalidate) {
  int fired = 0;
  double last = 0;
  auto link = DisplayLink::create(Screen{100}, [&](DisplayLink& l) {
    ++fired;
    last = l.timestamp();
  });
  Advance(50);
  EXPECT_EQ(fired, 0) << "nothing before it is added to a loop";
  link->addToRunLoop(RunLoop::current(), kDefaultMode);
  Advance(100);
  EXPECT_EQ(fired, 10);
  // The link was added at 50.05 s, so the tenth 10 ms refresh falls at 50.15 s.
  EXPECT_NEAR(last, 50.15, 0.002) << "the refresh's time on the loop's clock";
  link->setFrameInterval(2);
  fired = 0;
  Advance(100);
  // Every second refresh is 20 ms apart, which makes five in 100 ms.
  EXPECT_EQ(fired, 5);
  link->setPaused(true);
  fired = 0;
  Advance(100);
  EXPECT_EQ(fired, 0);
  link->setPaused(false);
  Advance(100);
  EXPECT_EQ(fired, 5);
  link->invalidate();
  // Unpausing goes through the rescheduling path again and must not revive an invalidated link.
  link->setPaused(false);
  fired = 0;
  Advance(100);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(link->isValid());
}

TEST_F(DisplayLinkTest, ATargetMayInvalidateAndReleaseItsLink) {
  std::shared_ptr<DisplayLink> link;
  int fired = 0;
  link = DisplayLink::create(Screen{0}, [&](DisplayLink& l) {  // no rate: 60 a second
    ++fired;
    l.invalidate();
    // This drops the test's only owning reference while the callback runs; the link survives until
    // the call returns because Fire() holds its own.
    link.reset();
  });
  link->addToRunLoop(RunLoop::current(), kDefaultMode);
  Advance(100);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(link, nullptr);
}

TEST(BitmapContextTest, UserSpaceIsFlippedOntoRowsAndClearLeavesPaddingAlone) {
  // Each 24-byte row has 16 bytes of pixels and 8 of padding. The non-zero fill shows which bytes
  // clear() touched.
  std::vector<uint8_t> memory(4 * 24 + 8 * 4, 0xAA);
  EXPECT_EQ(BitmapContext::create(memory.data(), 4, 4, 15), nullptr) << "rows too short";
  EXPECT_EQ(BitmapContext::create(nullptr, 4, 4, 24), nullptr);
  auto context = BitmapContext::create(memory.data(), 4, 4, 24);
  ASSERT_NE(context, nullptr);
  context->clear();
  EXPECT_EQ(memory[0], 0);
  EXPECT_EQ(memory[16], 0xAA) << "bytes past a row's pixels are not the context's";
  double x, y;
  context->deviceTransform().apply(1, 0, &x, &y);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 4) << "user y = 0 is the bottom row's edge";
  context->concatCTM({2, 0, 0, -2, 1, 4});  // scale 2, flipped, moved
  // The new transform takes (1, 1) to (2 · 1 + 1, -2 · 1 + 4) = (3, 2), and the flip then gives y
  // = 4 - 2 = 2.
  context->deviceTransform().apply(1, 1, &x, &y);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 2);
}

}  // namespace
}  // namespace platform
