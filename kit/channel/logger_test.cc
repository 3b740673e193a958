/*
 * Checks the process-wide logger from the outside: one instance for all threads, formatting only
 * when a delegate is listening, and a delegate that logging does not keep alive. RecordingDelegate
 * stores what arrives, and the fixture empties the logger's delegate after each of its tests
 * because the singleton outlives them. The host-supplied configuration hook and the version banner
 * are covered at the end.
 */
#include "kit/channel/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Line {
  const char* function;
  std::string message;
  std::thread::id thread;
};

class RecordingDelegate : public LYRLoggerDelegate {
 public:
  void logFromFunction(const char* function, const std::string& message) override {
    // Logging threads call in directly, so appends from two of them could otherwise overlap.
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back({function, message, std::this_thread::get_id()});
  }
  std::mutex mutex;
  std::vector<Line> lines;
};

class LYRLoggerTest : public ::testing::Test {
 protected:
  void TearDown() override { LYRLogger::sharedInstance().setDelegate({}); }
};

int evaluations = 0;
int CountedArgument() {
  ++evaluations;
  return 7;
}

TEST_F(LYRLoggerTest, SharedInstanceIsSingleAcrossThreads) {
  LYRLogger* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the joins below finish before the slots are read, so
  // no lock is needed.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &LYRLogger::sharedInstance(); });
  for (auto& t : threads) t.join();
  for (LYRLogger* p : seen) EXPECT_EQ(p, &LYRLogger::sharedInstance());
}

TEST_F(LYRLoggerTest, WithoutDelegateNothingIsEvaluatedOrFormatted) {
  evaluations = 0;
  LYR_LOG("value %d", CountedArgument());
  EXPECT_EQ(evaluations, 0);
  // A mismatching argument list is refused at compile time (format checking).
  EXPECT_EQ(LYRLogger::sharedInstance().delegate(), nullptr);
}

TEST_F(LYRLoggerTest, DelegateGetsOneFormattedCallOnTheCallingThread) {
  auto delegate = std::make_shared<RecordingDelegate>();
  LYRLogger::sharedInstance().setDelegate(delegate);
  evaluations = 0;
  LYR_LOG("value %d of %s", CountedArgument(), "x");
  std::thread other([] { LYRLogger::sharedInstance().logFromFunction("other()", "%s", "elsewhere"); });
  // Read before join(), since a joined std::thread reports the default id and the comparison below
  // would fail.
  const std::thread::id other_id = other.get_id();
  other.join();

  EXPECT_EQ(evaluations, 1);
  ASSERT_EQ(delegate->lines.size(), 2u);
  EXPECT_EQ(delegate->lines[0].message, "value 7 of x");
  EXPECT_THAT(delegate->lines[0].function, ::testing::HasSubstr("TestBody"));
  EXPECT_EQ(delegate->lines[0].thread, std::this_thread::get_id());
  EXPECT_STREQ(delegate->lines[1].function, "other()");
  EXPECT_EQ(delegate->lines[1].message, "elsewhere");
  EXPECT_EQ(delegate->lines[1].thread, other_id);
}

TEST_F(LYRLoggerTest, DestroyedDelegateStopsLogging) {
  auto delegate = std::make_shared<RecordingDelegate>();
  std::weak_ptr<RecordingDelegate> weak = delegate;
  LYRLogger::sharedInstance().setDelegate(delegate);
  // This drops the only owner: the logger must not extend the delegate's life, so the weak pointer
  // expires and delegate() comes back null.
  delegate.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(LYRLogger::sharedInstance().delegate(), nullptr);
  LYR_LOG("dropped %d", 1);  // must not touch the destroyed delegate
}

TEST_F(LYRLoggerTest, ConfigForComponentComesFromTheHostHook) {
  LYRLogger& logger = LYRLogger::sharedInstance();
  EXPECT_FALSE(logger.loggerConfigForSDK(1).has_value());
  logger.setLoggerConfigProvider([](int32_t sdk) -> std::optional<LYRUserInfo> {
    if (sdk != 1) return std::nullopt;
    return LYRUserInfo{{"ferrite_args", std::string("--v=1")}};
  });
  auto config = logger.loggerConfigForSDK(1);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(std::any_cast<std::string>(config->at("ferrite_args")), "--v=1");
  EXPECT_FALSE(logger.loggerConfigForSDK(2).has_value());
  // TearDown resets the delegate only, so the provider has to be removed here or it would stay in
  // the singleton for later tests.
  logger.setLoggerConfigProvider(nullptr);
}

TEST(LYRFrameworkVersionTest, BannerGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  LYRLogFrameworkVersion();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Lyra version 2.7.1.2664\n");
}

}  // namespace
