#include "platform/runloop/run_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/runloop/manual_clock.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each test gets its own thread's loop state cleaned by dropping its handles;
// the loop itself is this thread's and runs on a manual clock.
class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = loop().setClock(clock_); }
  void TearDown() override { loop().setClock(previous_); }

  RunLoop& loop() { return RunLoop::current(); }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Clock> previous_;
};

TEST_F(RunLoopTest, EmptyModeFinishesAtOnce) {
  EXPECT_EQ(loop().run("nothing-here", kForever, false), RunResult::kFinished);
}

TEST_F(RunLoopTest, SignalledSourceRunsAndHandledSourceReturns) {
  int performed = 0;
  auto source = Source::create(0, [&] { ++performed; });
  loop().addSource(source, kDefaultMode);
  source->signal();
  EXPECT_EQ(loop().run(kDefaultMode, kForever, true), RunResult::kHandledSource);
  EXPECT_EQ(performed, 1);
}

TEST_F(RunLoopTest, TimerFiresInVirtualTime) {
  int fired = 0;
  auto timer = loop().scheduleTimer(seconds(5), Duration::zero(), [&](Timer&) { ++fired; });
  EXPECT_EQ(loop().runOnce(), RunResult::kTimedOut);
  EXPECT_EQ(fired, 0);
  clock_->advance(seconds(5));
  EXPECT_EQ(loop().runOnce(), RunResult::kTimedOut);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->isValid());
}

}  // namespace
}  // namespace platform
