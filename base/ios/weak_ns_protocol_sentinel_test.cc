/*
 * Checks that an object hands out one shared WeakContainer however often, and from however many
 * threads, it is asked, and that destroying the object makes the container read null while
 * references to it are still held. The first test follows one object from first request to
 * destruction; the second repeats the first request as a race.
 */
#include "base/ios/weak_ns_protocol_sentinel.h"

#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

class Thing : public base::SupportsWeakContainer {};
class Other : public base::SupportsWeakContainer {};

TEST(WeakNSProtocolSentinelTest, OneContainerPerObjectClearedWhenItGoes) {
  EXPECT_FALSE(TXOWeakNSProtocolSentinel::containerForObject(nullptr));

  auto thing = std::make_unique<Thing>();
  scoped_refptr<base::WeakContainer> first = TXOWeakNSProtocolSentinel::containerForObject(thing.get());
  scoped_refptr<base::WeakContainer> second = TXOWeakNSProtocolSentinel::containerForObject(thing.get());
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(thing.get(), first->get<Thing>());
  // get<T>() checks the type: asking a Thing's container for an Other gives null, not a miscast
  // pointer.
  EXPECT_EQ(nullptr, first->get<Other>());

  Thing copy(*thing);
  EXPECT_NE(first, TXOWeakNSProtocolSentinel::containerForObject(&copy)) << "a copy is another object";

  thing.reset();
  EXPECT_EQ(nullptr, first->object()) << "the container outlives the object and reads null";
  EXPECT_EQ(nullptr, second->get<Thing>());
}

// The first requests for an object may race; every caller still gets the
// one container that the object clears.
TEST(WeakNSProtocolSentinelTest, RacingFirstRequestsShareOneContainer) {
  constexpr int kThreads = 4;
  for (int round = 0; round < 20; ++round) {
    auto thing = std::make_unique<Thing>();
    std::vector<scoped_refptr<base::WeakContainer>> got(kThreads);
    // The latch holds each thread until all four have arrived, so the requests start close
    // together. Twenty rounds, each with a fresh object, give the race more chances to show.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = TXOWeakNSProtocolSentinel::containerForObject(thing.get());
      });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 1; i < kThreads; ++i) EXPECT_EQ(got[0], got[i]);
    thing.reset();
    EXPECT_EQ(nullptr, got[0]->object());
  }
}

}  // namespace
