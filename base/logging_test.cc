/*
 * Checks the line logger end to end: prefix layout, severity filtering, verbose levels, start-up
 * switches, the log file and fatal stops. LoggingTest cases read their lines from a capture object
 * built afresh for each test; the start-up and death tests go without it and look at level
 * queries, a file or standard error. The minimum level, the command line and the assert handler
 * are process-wide, so tests that change them set them back for the tests that follow.
 */
#include "base/logging.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/test/log_capture.h"
#include "base/vlog.h"
#include "gtest/gtest.h"

namespace logging {
namespace {

// Captures every line through the message handler while alive.
class LoggingTest : public testing::Test {
 protected:
  base::test::ScopedLogCapture capture_;
  // Refers to the capture's own vector, so new lines and clear() show through it; it must stay
  // declared after capture_, which initializes it.
  const std::vector<base::test::ScopedLogCapture::Line>& captured_ = capture_.lines();
};

TEST_F(LoggingTest, LineHasPrefixSeverityFileAndLine) {
  LOG(WARNING) << "hello " << 42;
  ASSERT_EQ(1u, captured_.size());
  const std::string& line = captured_[0].text;
  // [MMDD/HHMMSS:WARNING:logging_test.cc(123)] hello 42
  ASSERT_GT(line.size(), 13u);
  EXPECT_EQ('[', line[0]);
  EXPECT_EQ('/', line[5]);
  EXPECT_EQ(':', line[12]);
  for (size_t i : {1, 2, 3, 4, 6, 7, 8, 9, 10, 11}) EXPECT_TRUE(isdigit(line[i])) << line;
  // The prefix up to the second colon takes 13 characters, so the severity must start at index 13.
  // A match further on, or none at all, leaves a nonzero difference.
  EXPECT_EQ(0u, line.find("WARNING:logging_test.cc(", 13) - 13) << line;
  // The searched tail is 12 characters long, so finding it at size - 12 proves that nothing
  // follows it.
  EXPECT_EQ(line.size() - 12, line.find(")] hello 42\n")) << line;
  EXPECT_EQ("hello 42\n", line.substr(captured_[0].message_start));
}

TEST_F(LoggingTest, SeverityNames) {
  struct Case {
    int severity;
    const char* name;
  } cases[] = {{LOG_INFO, ":INFO:"},   {LOG_WARNING, ":WARNING:"}, {LOG_ERROR, ":ERROR:"},
               {5, ":UNKNOWN:"},       {-2, ":VERBOSE2:"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    // Built directly, not through LOG, so the minimum level cannot drop the -2 case. Negative
    // severities print their magnitude, and 5, past the named ones, prints UNKNOWN.
    LogMessage(__FILE__, __LINE__, c.severity).stream() << "x";
    ASSERT_EQ(1u, captured_.size());
    EXPECT_NE(std::string::npos, captured_[0].text.find(c.name)) << captured_[0].text;
  }
}

TEST_F(LoggingTest, ErrnoLineEndsWithTheErrorText) {
  errno = ENOENT;
  PLOG(ERROR) << "open";
  ASSERT_EQ(1u, captured_.size());
  EXPECT_NE(std::string::npos, captured_[0].text.find("] open: No such file or directory\n"));
}

TEST_F(LoggingTest, DefaultVerboseLevelIsZeroEverywhere) {
  EXPECT_EQ(0, GetVlogLevel(__FILE__));
  EXPECT_EQ(0, GetVlogLevelHelper("media/cast/foo.cc", sizeof("media/cast/foo.cc")));
  // VLOG(1) needs 1 <= 0 and stays silent; VLOG(0) passes and logs with severity 0, which is
  // LOG_INFO.
  VLOG(1) << "not shown";
  EXPECT_TRUE(captured_.empty());
  VLOG(0) << "shown";
  EXPECT_EQ(1u, captured_.size());
}

TEST_F(LoggingTest, MinimumLevelFiltersLowerSeverities) {
  SetMinLogLevel(LOG_ERROR);
  LOG(WARNING) << "hidden";
  LOG(ERROR) << "shown";
  // Restored before the assertions, because a failing ASSERT returns from the test at once.
  SetMinLogLevel(LOG_INFO);
  ASSERT_EQ(1u, captured_.size());
  EXPECT_EQ(LOG_ERROR, captured_[0].severity);
}

TEST(VlogTest, PatternMatching) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"foo_bar", "foo*", true},
      {"foo", "foo*", true},
      {"foo", "?oo", true},
      {"foobar", "foo", false},
      {"fo", "foo", false},
      {"media/cast/sender/video_sender", "*/cast/*", true},
      {"media\\cast\\x", "*/cast/*", true},
      {"media/castle/x", "*/cast/*", false},
      {"abcabd", "*abd", true},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"ab", "a**", true},
  };
  // Patterns must cover the whole text, and a slash also matches a backslash. "abcabd" against
  // "*abd" needs a retry: the star first tries "abc", fails on the c, then matches from index 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
    EXPECT_EQ(c.match, MatchVlogPattern(c.text, c.pattern));
  }
}

TEST(VlogTest, LevelsFromVAndVmodule) {
  int min_level = 0;
  // The "v" level comes back negated as a minimum severity, 2 giving -2. A pattern with slashes is
  // matched against the path, a plain one against the module name; "pacer=x" converts to 0 and
  // still wins over "v".
  VlogInfo info("2", "rtcp=3,*/cast/*=4,pacer=x", &min_level);
  EXPECT_EQ(-2, min_level);
  struct Case {
    const char* file;
    int level;
  } cases[] = {
      {"a/b/rtcp-inl.h", 3},        // module "rtcp": "-inl" and extension removed
      {"net/rtcp.cc", 3},
      {"media/cast/sender/video_sender.cc", 4},
      {"media/other/pacer.cc", 0},  // an unparsable level keeps the converted value
      {"other/file.cc", 2},         // no pattern: the "v" level
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(c.level, info.GetVlogLevel(c.file));
  }
}

TEST(LoggingStartupTest, VerboseSwitchesFromTheCommandLine) {
  const char* argv[] = {"prog", "--v=1", "--vmodule=special=3"};
  base::CommandLine::Reset();
  ASSERT_TRUE(base::CommandLine::Init(3, argv));
  LoggingSettings settings;
  EXPECT_TRUE(BaseInitLoggingImpl_built_with_NDEBUG(settings));
  EXPECT_EQ(3, GetVlogLevelHelper("x/special.cc", sizeof("x/special.cc")));
  EXPECT_EQ(1, GetVlogLevelHelper("x/plain.cc", sizeof("x/plain.cc")));
  base::CommandLine::Reset();
  // VlogInfo reports a negated "v" as the minimum level, so INFO is set again for later tests.
  SetMinLogLevel(LOG_INFO);
}

TEST(LoggingStartupTest, FileDestinationAppendsLines) {
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char dir_template[] = "/tmp/bt_logging_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_template));
  std::string path = std::string(dir_template) + "/run.log";
  LoggingSettings settings;
  settings.logging_dest = LOG_TO_FILE;
  settings.log_file = path.c_str();
  settings.delete_old = DELETE_OLD_LOG_FILE;
  ASSERT_TRUE(InitLogging(settings));
  LOG(INFO) << "to the file";
  // Closed before the file is read back and deleted; logging then returns to standard error for
  // later tests.
  CloseLogFile();
  settings.logging_dest = LOG_DEFAULT;
  InitLogging(settings);
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_NE(std::string::npos, content.str().find(":INFO:logging_test.cc("));
  EXPECT_NE(std::string::npos, content.str().find("] to the file\n"));
  unlink(path.c_str());
  rmdir(dir_template);
}

TEST(SafeStrerrorTest, UnknownErrorsGetTheSystemText) {
  EXPECT_EQ("No such file or directory", base::safe_strerror(ENOENT));
  EXPECT_EQ("Unknown error 98765", base::safe_strerror(98765));
  // EBADF differs from the error looked up next, so an overwritten errno would show.
  int saved = errno = EBADF;
  base::safe_strerror(ENOENT);
  EXPECT_EQ(saved, errno);
  // Four bytes hold three characters and the terminating NUL, hence "No ".
  char tiny[4];
  base::safe_strerror_r(ENOENT, tiny, sizeof(tiny));
  EXPECT_EQ("No ", std::string(tiny));
  base::safe_strerror_r(ENOENT, nullptr, 0);  // nothing happens
}

TEST(LoggingDeathTest, FailedChecksStopWithTheCondition) {
  int one = 1;
  // The statement runs in a child process and the pattern is a regular expression over its
  // standard error, so literal dots and parentheses are escaped.
  EXPECT_DEATH(CHECK(one == 2) << "extra", "Check failed: one == 2\\. extra");
  EXPECT_DEATH(CHECK_EQ(one, 2), "Check failed: one == 2 \\(1 vs\\. 2\\)");
  EXPECT_DEATH(LOG(FATAL) << "boom", "FATAL:logging_test.cc\\([0-9]+\\)\\] boom");
}

// The handler is a plain function pointer, so its lambda cannot capture the test's string and
// reaches it through this global.
std::string* g_assert_text = nullptr;
TEST(LoggingTest2, AssertHandlerReceivesFatalText) {
  std::string text;
  g_assert_text = &text;
  SetLogAssertHandler([](const std::string& str) { *g_assert_text = str; });
  testing::internal::CaptureStderr();
  // With a handler installed the failed check returns here instead of stopping the process.
  CHECK(false) << "handled";
  testing::internal::GetCapturedStderr();
  SetLogAssertHandler(nullptr);
  EXPECT_NE(std::string::npos, text.find("Check failed: false. handled"));
}

}  // namespace
}  // namespace logging
