#include "base/callback.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/bind.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_ptr.h"
#include "base/memory/weak_ptr.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Counts its destructions through a pointer it was given.
class Tracked {
 public:
  explicit Tracked(int* deleted) : deleted_(deleted) {}
  Tracked(const Tracked& other) : deleted_(other.deleted_), copy_(true) {}
  ~Tracked() {
    if (!copy_ || counts_copies_) ++*deleted_;
  }
  int* deleted_;
  bool copy_ = false;
  bool counts_copies_ = true;
};

int Add(int a, int b) { return a + b; }
void Consume(scoped_ptr<Tracked> value, int* runs) {
  ++*runs;
  EXPECT_TRUE(value);
}

class Target : public RefCountedThreadSafe<Target> {
 public:
  int Scale(int x) { return x * factor_; }
  void Take(scoped_ptr<Tracked>) { ++takes_; }
  void Poke() { ++pokes_; }
  int factor_ = 3;
  int takes_ = 0;
  int pokes_ = 0;
  bool* destroyed_ = nullptr;

 private:
  friend class RefCountedThreadSafe<Target>;
  ~Target() {
    if (destroyed_) *destroyed_ = true;
  }
};

TEST(CallbackTest, BindsFunctionsMethodsLambdasAndCallbacks) {
  Callback<int(int)> add_two = Bind(&Add, 2);
  EXPECT_EQ(5, add_two.Run(3));

  scoped_refptr<Target> target(new Target);
  Callback<int(int)> scale = Bind(&Target::Scale, target);
  EXPECT_EQ(12, scale.Run(4));
  Callback<int()> unretained = Bind(&Target::Scale, Unretained(target.get()), 5);
  EXPECT_EQ(15, unretained.Run());

  std::string seen;
  Closure lambda = Bind([](std::string* out, const std::string& s) { *out = s; }, &seen, std::string("x"));
  lambda.Run();
  EXPECT_EQ("x", seen);

  Callback<int()> curried = Bind(add_two, 10);
  EXPECT_EQ(12, curried.Run());
}

TEST(CallbackTest, CopiesShareTheBindStateUntilTheLastGoes) {
  int deleted = 0;
  Tracked original(&deleted);
  original.counts_copies_ = false;
  Closure copy;
  {
    Closure source = Bind([](const Tracked&) {}, original);
    copy = source;
    source.Reset();
    EXPECT_TRUE(source.is_null());
  }
  // The bound value (a copy) still lives in the shared state.
  copy.Run();
  EXPECT_EQ(0, deleted);
  copy.Reset();
  EXPECT_EQ(1, deleted);  // the bound copy died with the last callback
}

TEST(CallbackTest, SelfAssignmentKeepsTheState) {
  Callback<int(int)> cb = Bind(&Add, 1);
  Callback<int(int)>& alias = cb;
  cb = alias;
  EXPECT_EQ(2, cb.Run(1));
}

TEST(CallbackTest, EqualsComparesStateNotFunction) {
  Callback<int(int)> a = Bind(&Add, 1);
  Callback<int(int)> b = a;
  Callback<int(int)> c = Bind(&Add, 1);
  EXPECT_TRUE(a.Equals(b));
  EXPECT_FALSE(a.Equals(c));
  EXPECT_TRUE(Callback<int(int)>().Equals(Callback<int(int)>()));
}

TEST(CallbackTest, RefptrReceiverKeepsObjectAliveUntilStateDies) {
  bool destroyed = false;
  Closure poke;
  {
    scoped_refptr<Target> target(new Target);
    target->destroyed_ = &destroyed;
    poke = Bind(&Target::Poke, target);
  }
  EXPECT_FALSE(destroyed);
  poke.Run();
  poke.Reset();
  EXPECT_TRUE(destroyed);
}

TEST(CallbackTest, PassedValueMovesIntoTheCall) {
  int deleted = 0;
  int runs = 0;
  Closure once = Bind(&Consume, Passed(make_scoped_ptr(new Tracked(&deleted))), &runs);
  once.Run();
  EXPECT_EQ(1, runs);
  // The call's parameter owned it and destroyed it when the call returned.
  EXPECT_EQ(1, deleted);
  once.Reset();
  EXPECT_EQ(1, deleted);
}

TEST(CallbackDeathTest, PassedValueTakenTwiceStops) {
  int deleted = 0;
  int runs = 0;
  Closure once = Bind(&Consume, Passed(make_scoped_ptr(new Tracked(&deleted))), &runs);
  once.Run();
  EXPECT_DEATH(once.Run(), "Check failed: ");
}

TEST(CallbackDeathTest, RunningANullCallbackStops) {
  Closure null;
  EXPECT_DEATH(null.Run(), "Check failed: ");
}

class WeakTarget {
 public:
  void Take(scoped_ptr<Tracked> value) {
    ++takes_;
    last_ = std::move(value);
  }
  void Poke() { ++pokes_; }
  int takes_ = 0;
  int pokes_ = 0;
  scoped_ptr<Tracked> last_;
  WeakPtrFactory<WeakTarget> weak_factory_{this};
};

TEST(CallbackTest, WeakReceiverSkipsTheCallAndDestroysPassedValues) {
  int deleted = 0;
  Closure poke;
  Closure take;
  {
    WeakTarget target;
    poke = Bind(&WeakTarget::Poke, target.weak_factory_.GetWeakPtr());
    take = Bind(&WeakTarget::Take, target.weak_factory_.GetWeakPtr(),
                Passed(make_scoped_ptr(new Tracked(&deleted))));
    poke.Run();
    EXPECT_EQ(1, target.pokes_);
  }
  poke.Run();  // target is gone: nothing happens
  EXPECT_EQ(0, deleted);
  take.Run();
  EXPECT_EQ(1, deleted);  // taken for the call and destroyed unused
}

TEST(CallbackTest, DroppingTheOnlyReferenceInsideItsOwnRunIsSafe) {
  // The callee drops the callback that holds the only reference to the
  // running state, then still reads a bound value (AddressSanitizer reports
  // a use after free if the state died at the drop).
  struct Case {
    const char* name;
    void (*drop)(Closure* self);
  } cases[] = {{"reset", [](Closure* self) { self->Reset(); }},
               {"copy-assigned", [](Closure* self) { *self = Bind([] {}); }},
               {"move-assigned", [](Closure* self) { *self = Closure(); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Closure self;
    std::string seen;
    self = Bind(
        [](Closure* me, void (*drop)(Closure*), const std::string& bound, std::string* out) {
          drop(me);
          *out = bound;
        },
        &self, c.drop, std::string(64, 'x'), &seen);
    self.Run();
    EXPECT_EQ(std::string(64, 'x'), seen);
  }
}

// Bind-state storage --------------------------------------------------------

TEST(BindStateStorageTest, AFreedBlockIsHandedOutAgainForTheSameSizeClass) {
  struct Case {
    const char* name;
    size_t size;
    size_t again;  // a second size in the same class
  } cases[] = {
      {"smallest", 1, 32},       {"32-byte class", 24, 17},
      {"64-byte class", 33, 64}, {"128-byte class", 65, 128},
      {"256-byte class", 129, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* block = internal::AllocateBindState(c.size);
    ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(block) % internal::kBindStateAlignment);
    internal::FreeBindState(block, c.size);
    void* reused = internal::AllocateBindState(c.again);
    EXPECT_EQ(block, reused);
    internal::FreeBindState(reused, c.again);
  }
}

TEST(BindStateStorageTest, ABlockFreedOnAnotherThreadReturnsToTheThreadThatAllocatedIt) {
  // Bound here, run and dropped there: the way every posted task goes.
  constexpr size_t kBlocks = 8;
  constexpr size_t kSize = 40;
  std::array<void*, kBlocks> blocks;
  for (void*& block : blocks) block = internal::AllocateBindState(kSize);
  std::thread([&] {
    for (void* block : blocks) internal::FreeBindState(block, kSize);
  }).join();
  // This thread hands out its own free blocks first (at most the cached
  // limit), then the ones the other thread returned.
  std::vector<void*> again;
  for (size_t i = 0; i < internal::kMaxCachedBindStates + kBlocks; ++i) {
    again.push_back(internal::AllocateBindState(kSize));
  }
  for (void* block : blocks) EXPECT_NE(std::find(again.begin(), again.end(), block), again.end());
  for (void* block : again) internal::FreeBindState(block, kSize);
}

TEST(BindStateStorageTest, CallbacksOutliveTheThreadThatBoundThemAndBlocksBeyondTheLimitArePlain) {
  // Bound on a thread that ends before its callbacks run and die here; a
  // state too large to recycle takes the plain allocator both ways.
  int deleted = 0;
  std::vector<Closure> closures;
  std::thread([&] {
    for (int i = 0; i < 100; ++i) closures.push_back(Bind([](const Tracked&) {}, Tracked(&deleted)));
    std::array<char, internal::kMaxRecycledBindState + 1> large{};
    closures.push_back(Bind([](const std::array<char, internal::kMaxRecycledBindState + 1>&) {}, large));
  }).join();
  const int deleted_while_binding = deleted;
  for (const Closure& closure : closures) closure.Run();
  closures.clear();
  EXPECT_EQ(deleted_while_binding + 100, deleted);
}

TEST(BindStateStorageTest, TheCacheStaysWithinItsCapAfterAdoptingBlocksFreedElsewhere) {
  // Each round: three caps' worth bound here and dropped on another thread
  // (at most one cap comes back), then handed out again here (the returned
  // list is adopted whole) and dropped here. The cache must never hold more
  // than the cap, however many rounds go by.
  constexpr size_t kSize = 64;
  constexpr size_t kCap = internal::kMaxCachedBindStates;
  std::vector<void*> blocks(3 * kCap);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    for (void*& block : blocks) block = internal::AllocateBindState(kSize);
    std::thread([&] {
      for (void* block : blocks) internal::FreeBindState(block, kSize);
    }).join();
    EXPECT_LE(internal::CachedBindStatesForTesting(kSize), 2 * kCap);
    for (void*& block : blocks) block = internal::AllocateBindState(kSize);
    for (void* block : blocks) internal::FreeBindState(block, kSize);
    EXPECT_LE(internal::CachedBindStatesForTesting(kSize), kCap);
  }
}

}  // namespace
}  // namespace base
