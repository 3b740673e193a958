#include "extension/shared_slot.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Readers take the pointer and use what it points to while another thread
// replaces it again and again: every reader sees a whole object, one that
// was stored, and each object is destroyed once, when the last holder lets
// go. Under the thread checker a replacement that races a read fails here.
TEST(SharedSlotTest, ReadersSeeWholeObjectsWhileTheyAreReplaced) {
  struct Counted {
    Counted(int v, std::atomic<int>* count) : value(v), live(count) { ++*live; }
    ~Counted() { --*live; }
    int value;
    std::atomic<int>* live;
  };
  std::atomic<int> live{0};
  constexpr int kReplacements = 2000;
  SharedSlot<Counted> slot;
  slot.store(std::make_shared<Counted>(0, &live));
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done.load()) {
        std::shared_ptr<Counted> held = slot.load();
        if (!held || held->value < last || held->value > kReplacements) ++bad;
        if (held) last = held->value;
      }
    });
  }
  for (int i = 1; i <= kReplacements; ++i) {
    std::shared_ptr<Counted> old = slot.exchange(std::make_shared<Counted>(i, &live));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->value, i - 1);
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(slot.load()->value, kReplacements);
  EXPECT_EQ(live.load(), 1);
  slot.store(nullptr);
  EXPECT_EQ(live.load(), 0);
}

}  // namespace
