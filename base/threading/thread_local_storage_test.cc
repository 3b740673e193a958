#include "base/threading/thread_local_storage.h"

#include <thread>

#include "base/threading/thread_local.h"
#include "gtest/gtest.h"

namespace base {
namespace {

int g_destructor_calls = 0;
ThreadLocalStorage::StaticSlot g_slot = TLS_INITIALIZER;
ThreadLocalStorage::StaticSlot g_reviving_slot = TLS_INITIALIZER;

void CountingDestructor(void* value) {
  ++g_destructor_calls;
  delete static_cast<int*>(value);
}

// Sets a value again the first time it is destroyed: the exit handler makes
// another pass.
void RevivingDestructor(void* value) {
  int* count = static_cast<int*>(value);
  if (++*count == 1) g_reviving_slot.Set(count);
}

TEST(ThreadLocalStorageTest, ValuesArePerThreadAndDestroyedAtThreadExit) {
  // The slots live for the process (indices are never handed out twice), so
  // a repeated run reuses them; the count is kept from this run only.
  if (!g_slot.initialized()) g_slot.Initialize(&CountingDestructor);
  if (!g_reviving_slot.initialized()) g_reviving_slot.Initialize(&RevivingDestructor);
  g_destructor_calls = 0;
  g_slot.Set(nullptr);
  int revived = 0;
  std::thread t([&] {
    EXPECT_EQ(nullptr, g_slot.Get());
    g_slot.Set(new int(3));
    g_reviving_slot.Set(&revived);
  });
  t.join();
  EXPECT_EQ(1, g_destructor_calls);
  EXPECT_EQ(2, revived);  // destroyed, set again, destroyed in the next pass
  EXPECT_EQ(nullptr, g_slot.Get());  // the main thread's own entry
}

TEST(ThreadLocalPointerTest, EachThreadSeesItsOwnValue) {
  ThreadLocalPointer<int> tlp;
  int main_value = 1;
  tlp.Set(&main_value);
  std::thread t([&] { EXPECT_EQ(nullptr, tlp.Get()); });
  t.join();
  EXPECT_EQ(&main_value, tlp.Get());
}

void InitializeAllSlots() {
  for (int i = 0; i < ThreadLocalStorage::kThreadLocalStorageSize; ++i) {
    static ThreadLocalStorage::StaticSlot slots[ThreadLocalStorage::kThreadLocalStorageSize];
    slots[i].Initialize(nullptr);
  }
}

TEST(ThreadLocalStorageDeathTest, TooManySlotsStop) { EXPECT_DEATH(InitializeAllSlots(), "Check failed: "); }

}  // namespace
}  // namespace base
