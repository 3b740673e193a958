/*
 * Checks when weak pointers read as null and which thread may use them. The first tests stay on
 * one thread and follow a flag through invalidation, renewal, conversion and reset. The last two
 * cross threads: one moves all checking to a second thread, the other expects the process to stop
 * when two threads use one flag.
 */
#include "base/memory/weak_ptr.h"

#include <thread>

#include "gtest/gtest.h"

namespace base {
namespace {

struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};

TEST(WeakPtrTest, FactoryInvalidatesOnDestructionAndOnRequest) {
  WeakPtr<int> outlived;
  {
    int value = 1;
    WeakPtrFactory<int> factory(&value);
    WeakPtr<int> ptr = factory.GetWeakPtr();
    EXPECT_EQ(&value, ptr.get());
    EXPECT_TRUE(factory.HasWeakPtrs());
    factory.InvalidateWeakPtrs();
    EXPECT_EQ(nullptr, ptr.get());
    // References taken after an invalidation are valid again; the old stay
    // invalid.
    WeakPtr<int> fresh = factory.GetWeakPtr();
    EXPECT_EQ(&value, fresh.get());
    EXPECT_EQ(nullptr, ptr.get());
    outlived = fresh;
  }
  // The factory is gone, but outlived still holds the flag and reads it as invalid.
  EXPECT_EQ(nullptr, outlived.get());
  EXPECT_TRUE(outlived == nullptr);
}

TEST(WeakPtrTest, OwnerReusesItsFlagOnlyWhileReferencesExist) {
  internal::WeakReferenceOwner owner;
  EXPECT_FALSE(owner.HasRefs());
  {
    internal::WeakReference a = owner.GetRef();
    // The first reference is outstanding, so this one shares its flag and a single Invalidate
    // clears both.
    internal::WeakReference b = owner.GetRef();
    EXPECT_TRUE(owner.HasRefs());
    owner.Invalidate();
    EXPECT_FALSE(a.is_valid());
    EXPECT_FALSE(b.is_valid());
    EXPECT_TRUE(owner.GetRef().is_valid());
  }
  EXPECT_FALSE(internal::WeakReference().is_valid());
}

TEST(WeakPtrTest, ConvertsToBaseAndResets) {
  Derived d;
  WeakPtrFactory<Derived> factory(&d);
  // The conversion copies the reference along with the pointer, so base_ptr shares the factory's
  // flag.
  WeakPtr<Base> base_ptr = factory.GetWeakPtr();
  EXPECT_EQ(&d, base_ptr.get());
  base_ptr.reset();
  EXPECT_FALSE(base_ptr);
}

TEST(WeakPtrThreadTest, AWeakPointerMadeElsewhereIsUsedAndInvalidatedOnTheThreadThatChecksIt) {
  // Handed out here, then checked, dereferenced and invalidated only on
  // one other thread: the flag binds to that thread, and all is well.
  int value = 1;
  // On the heap, so that the other thread can destroy it. Handing out ptr here binds nothing; the
  // first check does.
  auto factory = std::make_unique<WeakPtrFactory<int>>(&value);
  WeakPtr<int> ptr = factory->GetWeakPtr();
  std::thread([&] {
    EXPECT_EQ(&value, ptr.get());
    factory.reset();
    EXPECT_EQ(nullptr, ptr.get());
  }).join();
}

TEST(WeakPtrThreadTest, CheckingOnASecondThreadStopsTheProcess) {
  if (!internal::kWeakPtrThreadChecks) GTEST_SKIP() << "release build: no thread checks";
  // This style runs the death test in a freshly executed process, which suits a statement that
  // starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*second_use)(WeakPtrFactory<int>& factory, const WeakPtr<int>& ptr);
  } cases[] = {
      {"dereferenced", [](WeakPtrFactory<int>&, const WeakPtr<int>& ptr) { (void)ptr.get(); }},
      {"invalidated", [](WeakPtrFactory<int>& factory, const WeakPtr<int>&) { factory.InvalidateWeakPtrs(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole scenario sits inside the statement because it runs in the child process.
    EXPECT_DEATH(
        {
          int value = 1;
          WeakPtrFactory<int> factory(&value);
          WeakPtr<int> ptr = factory.GetWeakPtr();
          (void)ptr.get();  // binds the flag to this thread
          std::thread([&] { c.second_use(factory, ptr); }).join();
        },
        "a weak pointer is checked, dereferenced and invalidated on one thread only");
  }
}

}  // namespace
}  // namespace base
