#include "base/memory/weak_ptr.h"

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
  EXPECT_EQ(nullptr, outlived.get());
  EXPECT_TRUE(outlived == nullptr);
}

TEST(WeakPtrTest, OwnerReusesItsFlagOnlyWhileReferencesExist) {
  internal::WeakReferenceOwner owner;
  EXPECT_FALSE(owner.HasRefs());
  {
    internal::WeakReference a = owner.GetRef();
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
  WeakPtr<Base> base_ptr = factory.GetWeakPtr();
  EXPECT_EQ(&d, base_ptr.get());
  base_ptr.reset();
  EXPECT_FALSE(base_ptr);
}

}  // namespace
}  // namespace base
