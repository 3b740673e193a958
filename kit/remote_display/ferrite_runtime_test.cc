// The runtime's process-wide start-up: its command line from the logger's
// host, and its teardown at process exit. The session over the real sender
// is tested in remote_display_session_impl_test.cc.
#include <any>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/at_exit.h"
#include "base/command_line.h"
#include "base/memory/memory_pressure_monitor.h"
#include "base/power_monitor/power_monitor.h"
#include "kit/base/logger.h"
#include "kit/base/testing/log_capture.h"
#include "kit/remote_display/ferrite_runtime.h"

namespace {

class FerriteArgumentsTest : public ::testing::Test {
 protected:
  // The logger is shared by the whole process, and the first test's provider holds references to
  // its loop's locals. Clearing it here keeps a later test from calling into them, even when an
  // assertion ends a test early.
  void TearDown() override { LYRLogger::sharedInstance().setLoggerConfigProvider(nullptr); }
};

TEST_F(FerriteArgumentsTest, WordsOfTheHostsStringFollowTheProgramName) {
  struct Case {
    const char* name;
    std::optional<LYRUserInfo> config;
    std::vector<std::string> expected;
  };
  // In the last row the two leading spaces yield no word, because empty words are not kept, and
  // the run of space and two newlines ends "--vmodule=udp*=3" just once, giving three words after
  // the empty program name. The integer row gives a null pointer from the any_cast, so it counts
  // as no string.
  const std::vector<Case> cases = {
      {"no configuration", std::nullopt, {""}},
      {"no ferrite_args", LYRUserInfo{{"other", std::string("--v=1")}}, {""}},
      {"not a string", LYRUserInfo{{"ferrite_args", 3}}, {""}},
      {"only white space", LYRUserInfo{{"ferrite_args", std::string(" \t\n ")}}, {""}},
      {"one word", LYRUserInfo{{"ferrite_args", std::string("--v=1")}}, {"", "--v=1"}},
      {"trimmed and split at any white space",
       LYRUserInfo{{"ferrite_args", std::string("  --v=2\t--vmodule=udp*=3 \n\n  --enable-x  ")}},
       {"", "--v=2", "--vmodule=udp*=3", "--enable-x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> asked;
    LYRLogger::sharedInstance().setLoggerConfigProvider([&](int32_t sdk) {
      asked.push_back(sdk);
      return c.config;
    });
    EXPECT_EQ(FerriteRuntime::arguments(), c.expected);
    // One call asks the host exactly once, for component 1, and nothing is cached between cases.
    EXPECT_EQ(asked, std::vector<int32_t>{1});
  }
  // Without a host hook there is nothing to ask.
  LYRLogger::sharedInstance().setLoggerConfigProvider(nullptr);
  EXPECT_EQ(FerriteRuntime::arguments(), std::vector<std::string>{""});
}

TEST_F(FerriteArgumentsTest, TheStringIsLoggedAsGiven) {
  LogCapture log;
  LYRLogger::sharedInstance().setLoggerConfigProvider(
      [](int32_t) { return std::optional<LYRUserInfo>(LYRUserInfo{{"ferrite_args", std::string(" --v=1 ")}}); });
  FerriteRuntime::arguments();
  // The outer spaces survive because the string is logged before it is split. Comparing the whole
  // list also proves that nothing else was logged.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"LYRRemoteDisplaySessionFerriteImpl:LYRLogger ferrite_args= --v=1 "});
}

// Run in a fresh process (the start-up happens once per process, and other
// tests of this program may have done it already).
class FerriteStartUpTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test program again for the child, so the once flag in start() is
  // unused there. A plain fork would inherit a start-up already done by an earlier test.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FerriteStartUpTest, CommandLineFromTheHostAndTeardownAtExit) {
  // The block runs in the child; the parent checks its exit code and matches its stderr. Codes 2
  // and 3 tell a wrong command line from a missing monitor.
  EXPECT_EXIT(
      {
        LYRLogger::sharedInstance().setLoggerConfigProvider([](int32_t) {
          // Two words plus the empty program name make the argv size of 3 checked below.
          return std::optional<LYRUserInfo>(LYRUserInfo{{"ferrite_args", std::string("--v=2 --test-switch=yes")}});
        });
        FerriteRuntime::start();
        // A second start changes nothing.
        LYRLogger::sharedInstance().setLoggerConfigProvider(nullptr);
        FerriteRuntime::start();
        const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
        if (!command_line || command_line->GetSwitchValueASCII("test-switch") != "yes" ||
            command_line->GetSwitchValueASCII("v") != "2" || command_line->argv().size() != 3) {
          std::exit(2);
        }
        if (!base::PowerMonitor::Get() || !base::MemoryPressureMonitor::Get()) std::exit(3);
        // At-exit work runs at exit, after both monitors are gone.
        base::AtExitManager::RegisterCallback(
            [](void*) {
              // This runs while the at-exit manager is being deleted. Were the manager deleted
              // before the monitors, it would print "alive" and the match would fail.
              std::fprintf(stderr, "at exit: power monitor %s, memory-pressure monitor %s\n",
                           base::PowerMonitor::Get() ? "alive" : "gone",
                           base::MemoryPressureMonitor::Get() ? "alive" : "gone");
            },
            nullptr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "at exit: power monitor gone, memory-pressure monitor gone");
}

}  // namespace
