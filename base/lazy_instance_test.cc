/*
 * Tests both flavours of LazyInstance. Eight threads racing for the leaky one must cause one
 * construction and see one address, and the plain one must be destroyed when the at-exit callbacks
 * run. Counters in Slow's constructor and destructor supply the evidence.
 */
#include "base/lazy_instance.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

std::atomic<int> g_constructions{0};
std::atomic<int> g_destructions{0};

struct Slow {
  Slow() {
    ++g_constructions;
    // Give competing first users time to arrive while this one builds.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  }
  ~Slow() { ++g_destructions; }
  int value = 5;
};

LazyInstance<Slow>::Leaky g_leaky = LAZY_INSTANCE_INITIALIZER;

TEST(LazyInstanceTest, CompetingFirstUsersGetOneInstance) {
  std::vector<std::thread> threads;
  std::vector<Slow*> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = g_leaky.Pointer(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(1, g_constructions.load());
  for (Slow* s : seen) EXPECT_EQ(seen[0], s);
  EXPECT_EQ(5, g_leaky.Get().value);
}

LazyInstance<Slow> g_destroyed_at_exit = LAZY_INSTANCE_INITIALIZER;

TEST(LazyInstanceTest, PlainInstanceIsDestroyedByTheAtExitManager) {
  {
    // Must exist before the first Get(), which registers the destruction with the current manager.
    ShadowingAtExitManager manager;
    int before = g_destructions.load();
    EXPECT_FALSE(g_destroyed_at_exit.IsCreated());
    g_destroyed_at_exit.Get();
    EXPECT_TRUE(g_destroyed_at_exit.IsCreated());
    AtExitManager::ProcessCallbacksNow();
    EXPECT_EQ(before + 1, g_destructions.load());
    // The exit callback also resets the state word to 0, so the instance reads as not created
    // again.
    EXPECT_FALSE(g_destroyed_at_exit.IsCreated());
  }
}

}  // namespace
}  // namespace base
