/*
 * Checks how the cache folder is chosen as the environment changes: an absolute XDG_CACHE_HOME,
 * then HOME, then the password entry, then none. Each case changes the variables through a guard
 * object that puts them back, so cases do not affect one another.
 */
#include "kit/usage_log/program_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/without_password_entry.h"

namespace {

// Sets or unsets the variables for the life of the object.
class Environment {
 public:
  void set(const char* name, const char* value) {
    // Only the first change of a name saves its value, so setting it twice still restores what was
    // there before.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that was unset at first is removed again, not left as an empty string.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ProgramPathsTest, TheCacheFolderIsTheUsersOwnNeverTmp) {
  const passwd* entry = getpwuid(getuid());
  // The expected paths below are built from this entry, so it must hold an absolute home folder.
  ASSERT_TRUE(entry && entry->pw_dir && entry->pw_dir[0] == '/');
  const std::string program = LYRProgramName();
  struct Case {
    const char* name;
    const char* cache;
    const char* home;
    std::string expected;
  } cases[] = {
      {"XDG_CACHE_HOME", "/c", "/h", "/c/beamtide/" + program},
      {"HOME", nullptr, "/h", "/h/.cache/beamtide/" + program},
      {"neither: the password entry's home", nullptr, nullptr,
       std::string(entry->pw_dir) + "/.cache/beamtide/" + program},
      {"relative values: the password entry's home", "c", "h",
       std::string(entry->pw_dir) + "/.cache/beamtide/" + program},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one turn of the loop, so the variables are restored before the next case.
    Environment env;
    env.set("XDG_CACHE_HOME", c.cache);
    env.set("HOME", c.home);
    EXPECT_EQ(LYRProgramCacheDirectory(), c.expected);
  }
}

// A user with no home anywhere (no variable, no password entry) has no cache
// folder: nothing is made up in a place other users share.
TEST(ProgramPathsTest, AUserWithoutAPasswordEntryHasNoCacheFolder) {
  // The probe's answer comes back as a string, so "none" stands for nullopt; an empty result here
  // means that the probe could not run.
  const std::optional<std::string> seen = test_support::RunWithoutPasswordEntry(
      [] { return LYRProgramCacheDirectory().value_or("none"); });
  if (!seen) GTEST_SKIP() << "only root can run a probe as a user without a password entry";
  EXPECT_EQ("none", *seen);
}

}  // namespace
