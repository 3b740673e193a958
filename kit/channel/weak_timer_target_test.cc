/*
 * Drives weak timers on virtual time: each test schedules them on the fixture's run loop, advances
 * the manual clock and compares the recorded firing times.
 */
#include "kit/channel/weak_timer_target.h"

#include <vector>

#include "kit/channel/testing/virtual_time.h"

namespace {

class Target {
 public:
  explicit Target(std::vector<double>* fired, std::function<double()> now)
      : fired_(fired), now_(std::move(now)) {}
  void tick(platform::Timer&) { fired_->push_back(now_()); }
  void tickAndStop(platform::Timer& timer) {
    fired_->push_back(now_());
    timer.invalidate();
  }

 private:
  std::vector<double>* fired_;
  std::function<double()> now_;
};

class WeakTimerTest : public VirtualTimeTest {
 protected:
  // Only the address of fired_ is stored here, so it does not matter that fired_ is constructed
  // after target_.
  std::shared_ptr<Target> target_ =
      std::make_shared<Target>(&fired_, [this] { return elapsed(); });
  std::vector<double> fired_;
};

TEST_F(WeakTimerTest, RepeatingTimerFiresAtEachInterval) {
  auto timer = lyr_scheduledTimerWithTimeInterval(2.0, std::weak_ptr<Target>(target_),
                                                  &Target::tick, true);
  lyr_setTolerance(*timer, 0.2);
  EXPECT_EQ(timer->tolerance(), std::chrono::milliseconds(200));
  // Seven seconds cover the firings at 2, 4 and 6; the next is due at 8.
  advance(7);
  EXPECT_EQ(fired_, (std::vector<double>{2, 4, 6}));
}

TEST_F(WeakTimerTest, DoesNotKeepTheTargetAliveAndStopsOnceItIsGone) {
  std::weak_ptr<Target> weak = target_;
  auto timer = lyr_scheduledTimerWithTimeInterval(1.0, weak, &Target::tick, true);
  advance(1);
  target_.reset();
  EXPECT_TRUE(weak.expired());
  // Losing the target does not touch the timer by itself; the firing at 2 finds it gone and
  // invalidates the timer.
  EXPECT_TRUE(timer->isValid());
  advance(1);
  EXPECT_FALSE(timer->isValid());
  EXPECT_EQ(fired_, (std::vector<double>{1}));
}

TEST_F(WeakTimerTest, OneShotAndCancellation) {
  auto once = lyr_scheduledTimerWithTimeInterval(1.0, std::weak_ptr<Target>(target_),
                                                 &Target::tick, false);
  auto cancelled = lyr_scheduledTimerWithTimeInterval(0.5, std::weak_ptr<Target>(target_),
                                                      &Target::tick, false);
  cancelled.reset();
  auto self_stopping = lyr_scheduledTimerWithTimeInterval(
      3.0, std::weak_ptr<Target>(target_), &Target::tickAndStop, true);
  advance(10);
  // The dropped timer never reaches 0.5, and the repeating one stops itself at 3, so nothing is
  // recorded at 6 or 9.
  EXPECT_EQ(fired_, (std::vector<double>{1, 3}));
  EXPECT_FALSE(self_stopping->isValid());
}

}  // namespace
