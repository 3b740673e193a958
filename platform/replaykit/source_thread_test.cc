#include "platform/replaykit/source_thread.h"

#include <atomic>
#include <future>
#include <vector>

#include <gtest/gtest.h>

namespace platform::replaykit {
namespace {

// stop() from the owner's thread, run on its own so a stop that hangs fails
// the test instead of the whole run.
bool StopsWithin(SourceThread& thread, std::chrono::seconds limit) {
  auto done = std::async(std::launch::async, [&] { thread.stop(); });
  return done.wait_for(limit) == std::future_status::ready;
}

TEST(SourceThreadTest, TicksComeInOrderUntilTheBodyEnds) {
  SourceThread thread;
  std::vector<uint64_t> ticks;
  std::promise<void> ended;
  thread.start("ticks-in-order", [&] {
    thread.runPaced(std::chrono::milliseconds(1), [&](uint64_t n) {
      ticks.push_back(n);
      return ticks.size() < 5;
    });
    ended.set_value();
  });
  ended.get_future().wait();
  thread.stop();
  EXPECT_EQ(ticks, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
}

// A slow source (one frame an hour) or a body blocked outside the thread's
// waits must still stop at once: the host stops its sources before it can
// end the broadcast.
TEST(SourceThreadTest, StopCutsShortAPeriodOrWakesABlockedBody) {
  {
    SourceThread paced;
    std::atomic<int> ticks{0};
    paced.start("paced", [&] {
      paced.runPaced(std::chrono::hours(1), [&](uint64_t) { return ++ticks > 0; });
    });
    EXPECT_TRUE(StopsWithin(paced, std::chrono::seconds(20)));
    EXPECT_EQ(ticks, 0);
  }
  {
    SourceThread blocked;
    std::promise<void> woken;
    std::shared_future<void> wait = woken.get_future().share();
    blocked.start("blocked", [wait] { wait.wait(); }, [&] { woken.set_value(); });
    EXPECT_TRUE(StopsWithin(blocked, std::chrono::seconds(20)));
    EXPECT_FALSE(blocked.running());
  }
}

}  // namespace
}  // namespace platform::replaykit
