/*
 * Checks the logger from the macro down to the delegate: lazy argument evaluation, weak ownership,
 * the calling thread, the host's configuration hook and the compile-time rewriting of function
 * names. The logger is a process-wide singleton, so whatever a test installs outlives it unless it
 * is removed; the fixture drops the delegate after each of its tests. The last tests cover the
 * version banner, including a second run of this program to show that loading it prints nothing.
 */
#include "kit/base/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Line {
  // Kept as the bare pointer the logger passed, which stays valid because the names used here are
  // constants with static storage.
  const char* function;
  std::string message;
  std::thread::id thread;
};

class RecordingDelegate : public LYRLoggerDelegate {
 public:
  void logFromFunction(const char* function, const std::string& message) override {
    // Lines may arrive from several threads at once. The tests read the vector without this lock,
    // so they join their threads first.
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back({function, message, std::this_thread::get_id()});
  }
  std::mutex mutex;
  std::vector<Line> lines;
};

class LYRLoggerTest : public ::testing::Test {
 protected:
  // An empty weak_ptr counts as expired, so this also clears the logger's fast-path flag and
  // LYR_LOG skips its arguments again.
  void TearDown() override { LYRLogger::sharedInstance().setDelegate({}); }
};

// Counts calls of CountedArgument, which shows whether LYR_LOG evaluated its arguments. It is
// shared by the tests, so each one resets it before logging.
int evaluations = 0;
int CountedArgument() {
  ++evaluations;
  return 7;
}

TEST_F(LYRLoggerTest, SharedInstanceIsSingleAcrossThreads) {
  LYRLogger* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes its own array element, and the elements are read only after the joins, so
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
  // This shared_ptr is the only owner, since the logger holds the delegate weakly; it has to live
  // until the last check.
  auto delegate = std::make_shared<RecordingDelegate>();
  LYRLogger::sharedInstance().setDelegate(delegate);
  evaluations = 0;
  LYR_LOG("value %d of %s", CountedArgument(), "x");
  std::thread other([] { LYRLogger::sharedInstance().logFromFunction("other()", "%s", "elsewhere"); });
  // Taken before join, after which get_id would return the id of no thread.
  const std::thread::id other_id = other.get_id();
  other.join();

  EXPECT_EQ(evaluations, 1);
  ASSERT_EQ(delegate->lines.size(), 2u);
  EXPECT_EQ(delegate->lines[0].message, "value 7 of x");
  EXPECT_STREQ(delegate->lines[0].function,
               "-[LYRLoggerTest_DelegateGetsOneFormattedCallOnTheCallingThread_Test TestBody]");
  EXPECT_EQ(delegate->lines[0].thread, std::this_thread::get_id());
  // A direct call passes its name through untouched; only the macro rewrites names into the kit's
  // form.
  EXPECT_STREQ(delegate->lines[1].function, "other()");
  EXPECT_EQ(delegate->lines[1].message, "elsewhere");
  EXPECT_EQ(delegate->lines[1].thread, other_id);
}

TEST_F(LYRLoggerTest, DestroyedDelegateStopsLogging) {
  auto delegate = std::make_shared<RecordingDelegate>();
  std::weak_ptr<RecordingDelegate> weak = delegate;
  LYRLogger::sharedInstance().setDelegate(delegate);
  // Nothing tells the logger about this, so its flag still says a delegate may exist. The LYR_LOG
  // below therefore gets past the macro's check and is dropped only when logFromFunction fails to
  // lock the weak pointer.
  delegate.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(LYRLogger::sharedInstance().delegate(), nullptr);
  LYR_LOG("dropped %d", 1);  // must not touch the destroyed delegate
}

TEST_F(LYRLoggerTest, ConfigForComponentComesFromTheHostHook) {
  LYRLogger& logger = LYRLogger::sharedInstance();
  // Relies on no hook being installed yet, which is why the test removes its own at the end.
  EXPECT_FALSE(logger.loggerConfigForSDK(1).has_value());
  logger.setLoggerConfigProvider([](int32_t sdk) -> std::optional<LYRUserInfo> {
    if (sdk != 1) return std::nullopt;
    return LYRUserInfo{{"ferrite_args", std::string("--v=1")}};
  });
  auto config = logger.loggerConfigForSDK(1);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(std::any_cast<std::string>(config->at("ferrite_args")), "--v=1");
  EXPECT_FALSE(logger.loggerConfigForSDK(2).has_value());
  // The fixture's TearDown resets only the delegate, so the hook has to be cleared here or it
  // would stay for the rest of the process.
  logger.setLoggerConfigProvider(nullptr);
}

// Takes the array by reference because KitStyleName needs the literal's length as N. The result is
// copied into a std::string since the name buffer is a temporary that ends with the return.
template <size_t N>
std::string KitName(const char (&pretty)[N]) {
  return lyr_log_internal::KitStyleName(pretty).text;
}

// Proves that the conversion works in a constant expression, as LYR_LOG needs for its static
// constexpr name. The trailing zeros of the buffer end the string_view at the closing bracket.
static_assert(std::string_view(lyr_log_internal::KitStyleName("void LYRDeviceManager::connect()")
                                   .text) == "-[LYRDeviceManager connect]");

TEST(LYRLoggerFunctionNameTest, CompilerNamesBecomeTheKitsForm) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  // The spellings differ between compilers, so they are given as literals. For "void
  // LYRBox<T>::put(T) [with T = int]" the scan stops at the '(' after put, the space after void
  // starts the qualified name, the "::" splits class from method, "<T>" is dropped, and the
  // parameter adds the ':'. In the lambda case the first '(' already closes the enclosing method's
  // name, so all that follows is ignored.
  const Case cases[] = {
      {"method", KitName("void LYRDeviceManager::connect()"), "-[LYRDeviceManager connect]"},
      {"with parameters", KitName("void LYRDeviceManager::disconnectWithLeave(bool)"),
       "-[LYRDeviceManager disconnectWithLeave:]"},
      {"virtual, templated return type",
       KitName("virtual std::optional<std::pair<int, int> > LYRCastSecureSocket::readMessages()"),
       "-[LYRCastSecureSocket readMessages]"},
      {"static", KitName("static int32_t LYRDeviceManager::nextConnectionSession()"),
       "+[LYRDeviceManager nextConnectionSession]"},
      {"constructor", KitName("LYRDeviceManager::LYRDeviceManager(std::shared_ptr<LYRDevice>, "
                              "const std::string&, bool)"),
       "-[LYRDeviceManager init:]"},
      {"destructor", KitName("virtual LYRDeviceManager::~LYRDeviceManager()"),
       "-[LYRDeviceManager dealloc]"},
      {"lambda inside a method",
       KitName("LYRDeviceManager::startWatchingAppState()::<lambda(void (LYRDeviceManager::*)())>"
               "::<lambda()>"),
       "-[LYRDeviceManager startWatchingAppState]"},
      {"anonymous and named namespaces",
       KitName("void kit::{anonymous}::SecureSocketAdapter::castSocketDidConnect(int)"),
       "-[SecureSocketAdapter castSocketDidConnect:]"},
      {"anonymous namespace, other spelling",
       KitName("void (anonymous namespace)::Adapter::forward()"), "-[Adapter forward]"},
      {"class template", KitName("void LYRBox<T>::put(T) [with T = int]"), "-[LYRBox put:]"},
      {"free function", KitName("void LYRLogFrameworkVersion()"), "LYRLogFrameworkVersion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// A member that logs, as the kit's classes do.
struct LYRLoggingObject {
  // The pretty name of a static member begins with "static ", which turns the leading '-' into
  // '+'.
  static void log() { LYR_LOG("from a static member"); }
  void logWith(int value) { LYR_LOG("value %d", value); }
};

TEST_F(LYRLoggerTest, LogLinesNameTheirMethodInTheKitsForm) {
  auto delegate = std::make_shared<RecordingDelegate>();
  LYRLogger::sharedInstance().setDelegate(delegate);
  LYRLoggingObject::log();
  LYRLoggingObject().logWith(3);
  ASSERT_EQ(delegate->lines.size(), 2u);
  EXPECT_STREQ(delegate->lines[0].function, "+[LYRLoggingObject log]");
  EXPECT_STREQ(delegate->lines[1].function, "-[LYRLoggingObject logWith:]");
}

TEST(LYRFrameworkVersionTest, BannerGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  LYRLogFrameworkVersion();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Lyra version 2.7.1.2664\n");
}

// Linking the logger writes nothing by itself: this very test program,
// started again to list its tests, says nothing on standard error (the
// broadcast host writes the banner when a broadcast starts).
TEST(LYRFrameworkVersionTest, LoadingAProgramWritesNoBanner) {
  // Resolved here because inside the shell that popen starts, /proc/self would name the shell
  // instead.
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // The order of the redirections matters: standard error is first joined to the pipe, then
  // standard output alone is sent to /dev/null. Listing the tests runs none of them, so the child
  // does not start another copy of itself.
  FILE* child = popen(("'" + self + "' --gtest_list_tests 2>&1 >/dev/null").c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string err;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, child)) err.append(buffer, n);
  // Also waits for the child; a zero status shows that the silence came from a run that really
  // worked, not from one that failed to start.
  EXPECT_EQ(pclose(child), 0);
  EXPECT_EQ(err, "");
}

}  // namespace
