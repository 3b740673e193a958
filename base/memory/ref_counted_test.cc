/*
 * Exercises the bare count, then the holder's copy, self-assignment, move and reset, and last the
 * counted string's empty and filled cases.
 */
#include "base/memory/ref_counted.h"

#include "base/memory/ref_counted_memory.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class Counted : public subtle::RefCountedThreadSafeBase {
 public:
  using RefCountedThreadSafeBase::AddRef;
  using RefCountedThreadSafeBase::Release;
};

class Destroyed : public RefCountedThreadSafe<Destroyed> {
 public:
  explicit Destroyed(int* count) : count_(count) {}

 private:
  // The destructor is private, so the last Release destroys the object through this friend.
  friend class RefCountedThreadSafe<Destroyed>;
  ~Destroyed() { ++*count_; }
  int* count_;
};

TEST(RefCountedTest, CountStartsAtZeroAndLastReleaseReportsZero) {
  Counted c;
  EXPECT_FALSE(c.HasOneRef());  // count 0
  c.AddRef();
  EXPECT_TRUE(c.HasOneRef());
  c.AddRef();
  EXPECT_FALSE(c.HasOneRef());  // count 2
  EXPECT_FALSE(c.Release());
  EXPECT_TRUE(c.Release());
}

TEST(RefCountedTest, ScopedRefptrDestroysExactlyOnce) {
  int destroyed = 0;
  {
    scoped_refptr<Destroyed> a(new Destroyed(&destroyed));
    scoped_refptr<Destroyed> b = a;
    scoped_refptr<Destroyed>& alias = a;
    a = alias;  // self-assignment keeps it
    // The move hands over b's reference without touching the count. It stays at 2 (a and c),
    // a.reset() makes it 1, and c's end of scope makes it 0.
    scoped_refptr<Destroyed> c = std::move(b);
    EXPECT_FALSE(b);
    a.reset();
    EXPECT_EQ(0, destroyed);
  }
  EXPECT_EQ(1, destroyed);
}

TEST(RefCountedStringTest, FrontIsNullWhenEmpty) {
  scoped_refptr<RefCountedString> empty(new RefCountedString());
  EXPECT_EQ(nullptr, empty->front());
  scoped_refptr<RefCountedString> text(new RefCountedString("abc"));
  EXPECT_EQ(3u, text->size());
  EXPECT_EQ('a', text->front()[0]);
}

}  // namespace
}  // namespace base
