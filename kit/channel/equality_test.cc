/*
 * Checks the nil-safe comparison helpers, then the small contracts of the counter, the launch
 * options and the UUID generator.
 */
#include "kit/channel/equality.h"

#include <gtest/gtest.h>

#include "kit/channel/atomic_counter.h"
#include "kit/channel/launch_options.h"
#include "kit/channel/utils.h"

namespace {

TEST(EqualityTest, NilSafeHelpers) {
  auto a = std::make_shared<std::string>("x");
  auto b = std::make_shared<std::string>("x");
  std::shared_ptr<std::string> none;
  EXPECT_TRUE(LYRObjectsEqual(none, none));
  EXPECT_FALSE(LYRObjectsEqual(none, a));
  EXPECT_FALSE(LYRObjectsEqual(a, none));
  // Two separate allocations, so the pointers differ and the result comes from comparing the
  // strings.
  EXPECT_TRUE(LYRObjectsEqual(a, b));
  EXPECT_TRUE(LYRStringsEqual(std::nullopt, std::nullopt));
  // An empty string is a present value, not an absent one.
  EXPECT_FALSE(LYRStringsEqual("", std::nullopt));
  // In binary doubles the sum misses 0.3 by about 5.6e-17, far inside the 1e-7 tolerance; the 2e-7
  // gap below lies outside it.
  EXPECT_TRUE(LYRDoublesEqual(0.1 + 0.2, 0.3));
  EXPECT_FALSE(LYRDoublesEqual(0.3, 0.3 + 2e-7));
}

TEST(EqualityTest, AtomicCounterStartsAtOneAndWraps) {
  LYRAtomicCounter fresh;
  EXPECT_EQ(fresh.nextValue(), 1);
  EXPECT_EQ(fresh.nextValue(), 2);
  // The constructor argument acts as the last value handed out, not the next one, so the first
  // call already wraps.
  LYRAtomicCounter near_end(INT32_MAX);
  EXPECT_EQ(near_end.nextValue(), INT32_MIN);
}

TEST(EqualityTest, LaunchOptionsAndIdentifiers) {
  EXPECT_EQ(LYRLaunchOptions(std::nullopt, true), LYRLaunchOptions(std::nullopt, true));
  EXPECT_NE(LYRLaunchOptions(std::nullopt, true), LYRLaunchOptions("en", true));
  EXPECT_FALSE(LYRLaunchOptions().relaunchIfRunning());
  EXPECT_TRUE(LYRLaunchOptions().languageCode().has_value());
  EXPECT_EQ(LYRUtils::generateUUID().size(), 36u);
  EXPECT_NE(LYRUtils::generateUUID(), LYRUtils::generateUUID());
}

}  // namespace
