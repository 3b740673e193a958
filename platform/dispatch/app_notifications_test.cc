/*
 * Tests the observer hub through its public calls: which blocks a post runs and on which thread,
 * and what adding or removing does while a post is under way. The hub is shared by the whole
 * process, so each test removes its observers before it ends.
 */
#include "platform/dispatch/app_notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::dispatch {
namespace {

TEST(AppNotificationsTest, BlocksRunOnThePostingThreadForTheirNameOnly) {
  std::vector<std::string> seen;
  std::thread::id ran_on;
  // Captures by reference are enough here because the observer is removed before the locals go
  // away.
  auto background = AppNotifications::addObserver(AppNotification::kDidEnterBackground, [&] {
    seen.push_back("background");
    ran_on = std::this_thread::get_id();
  });
  auto foreground =
      AppNotifications::addObserver(AppNotification::kWillEnterForeground, [&] { seen.push_back("foreground"); });
  EXPECT_NE(0u, background);
  EXPECT_NE(background, foreground);
  std::thread poster([] { AppNotifications::post(AppNotification::kDidEnterBackground); });
  const std::thread::id poster_id = poster.get_id();
  // Joining first makes it safe to read what the block wrote on the other thread.
  poster.join();
  EXPECT_EQ(poster_id, ran_on);
  AppNotifications::post(AppNotification::kWillEnterForeground);
  EXPECT_EQ((std::vector<std::string>{"background", "foreground"}), seen);
  AppNotifications::removeObserver(background);
  AppNotifications::removeObserver(foreground);
  AppNotifications::removeObserver(foreground);  // harmless
  AppNotifications::post(AppNotification::kDidEnterBackground);
  // Still two, so a post after the removals ran nothing.
  EXPECT_EQ(2u, seen.size());
}

// Both entries are in the first post's snapshot, so only the removed flag can keep the second
// block from running.
TEST(AppNotificationsTest, RemovalDuringAPostSkipsBlocksNotYetReached) {
  std::vector<int> seen;
  AppNotifications::Token second = 0;
  AppNotifications::Token first = AppNotifications::addObserver(AppNotification::kDidEnterBackground, [&] {
    seen.push_back(1);
    AppNotifications::removeObserver(second);
    // The posting thread already holds this entry's lock; since that lock is recursive, the
    // removal goes through instead of blocking on itself.
    AppNotifications::removeObserver(first);  // itself, from inside its run
  });
  second = AppNotifications::addObserver(AppNotification::kDidEnterBackground, [&] { seen.push_back(2); });
  AppNotifications::post(AppNotification::kDidEnterBackground);
  // Shows that the first block's removal of itself lasts beyond the post it ran in.
  AppNotifications::post(AppNotification::kDidEnterBackground);
  EXPECT_EQ((std::vector<int>{1}), seen);
}

// A block added by a running block is missing from the snapshot already taken, so it first runs at
// the following post.
TEST(AppNotificationsTest, AdditionDuringAPostWaitsForTheNextPost) {
  int added_runs = 0;
  AppNotifications::Token added = 0;
  AppNotifications::Token adder = AppNotifications::addObserver(AppNotification::kWillEnterForeground, [&] {
    // The adder runs in both posts; the check keeps it from registering a second block and losing
    // the first token.
    if (!added) added = AppNotifications::addObserver(AppNotification::kWillEnterForeground, [&] { ++added_runs; });
  });
  AppNotifications::post(AppNotification::kWillEnterForeground);
  EXPECT_EQ(0, added_runs);
  AppNotifications::post(AppNotification::kWillEnterForeground);
  EXPECT_EQ(1, added_runs);
  AppNotifications::removeObserver(adder);
  AppNotifications::removeObserver(added);
}

// Holds a block open on one thread while another removes it, to show that the removal returns only
// after the run has ended.
TEST(AppNotificationsTest, RemovalFromAnotherThreadWaitsForARunningBlock) {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  std::atomic<bool> finished{false};
  AppNotifications::Token token = AppNotifications::addObserver(AppNotification::kDidEnterBackground, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    cv.notify_all();
    // The wait gives up the test's mutex but not the entry's lock, so the removal stays blocked
    // until release is set.
    cv.wait(lock, [&] { return release; });
    finished = true;
  });
  std::thread poster([] { AppNotifications::post(AppNotification::kDidEnterBackground); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Once entered is set, the run has begun, so the removal cannot come first and skip the block.
    cv.wait(lock, [&] { return entered; });
  }
  std::thread remover([&] {
    AppNotifications::removeObserver(token);
    // The block's run had ended before the removal returned.
    EXPECT_TRUE(finished.load());
  });
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The remover may not have reached its call yet; its check holds in either order.
    release = true;
    cv.notify_all();
  }
  remover.join();
  poster.join();
}

}  // namespace
}  // namespace platform::dispatch
