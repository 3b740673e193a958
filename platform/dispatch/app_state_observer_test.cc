/*
 * Tests that life-cycle events reach a target on the main thread, and stop when the handle or the
 * target is gone. Events are posted directly or from a short-lived thread, and RunPosted then
 * drives the main loop to deliver those carried over.
 */
#include "platform/dispatch/app_state_observer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runloop/run_loop.h"

namespace platform::dispatch {
namespace {

// Lives on the main thread; writes down each event and where it heard it.
struct Target {
  void background() { heard.push_back(RunLoop::main().isCurrent() ? "background on main" : "background elsewhere"); }
  void foreground() { heard.push_back(RunLoop::main().isCurrent() ? "foreground on main" : "foreground elsewhere"); }
  std::vector<std::string> heard;
};

// Runs the main loop until what is already posted to it has run.
void RunPosted() {
  RunLoop& main = RunLoop::main();
  // The stop is queued behind the earlier posts, so they run before the loop ends.
  postToMain([&main] { main.stop(); });
  // The ten seconds only bound the wait should the stop not take effect.
  main.run(kDefaultMode, std::chrono::seconds(10));
}

TEST(AppStateObserverTest, EventsReachTheTargetOnTheMainThread) {
  ASSERT_TRUE(RunLoop::main().isCurrent());
  auto target = std::make_shared<Target>();
  auto observer =
      AppStateObserver::onMainThread<Target>(target, &Target::background, &Target::foreground);
  AppNotifications::post(AppNotification::kDidEnterBackground);
  EXPECT_EQ(target->heard, std::vector<std::string>{"background on main"}) << "at once on main";

  // After the join the event has been handed over, so the unchanged count below means it is
  // waiting, not late.
  std::thread([] { AppNotifications::post(AppNotification::kWillEnterForeground); }).join();
  EXPECT_EQ(target->heard.size(), 1u) << "from elsewhere it waits for the main loop";
  RunPosted();
  EXPECT_EQ(target->heard,
            (std::vector<std::string>{"background on main", "foreground on main"}));
}

TEST(AppStateObserverTest, NothingArrivesOnceTheHandleOrTheTargetIsGone) {
  auto target = std::make_shared<Target>();
  auto observer =
      AppStateObserver::onMainThread<Target>(target, &Target::background, &Target::foreground);
  // The target is still alive here, so only the handle's end can explain the silence.
  observer.reset();
  AppNotifications::post(AppNotification::kDidEnterBackground);
  EXPECT_TRUE(target->heard.empty());

  observer = AppStateObserver::onMainThread<Target>(target, &Target::background, &Target::foreground);
  std::thread([] { AppNotifications::post(AppNotification::kDidEnterBackground); }).join();
  std::weak_ptr<Target> weak = target;
  // Drops the last strong reference while the event waits; its weak pointer then fails to lock and
  // the method is not called.
  target.reset();  // before the carried-over event runs
  RunPosted();
  // Would fail if the observer or the waiting event owned the target.
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace platform::dispatch
