/*
 * Checks folder lookup and creation while changing state the whole process shares: environment
 * variables and the umask. ScopedEnv puts each variable back when its case ends, so the cases stay
 * independent; the umask is restored by hand. The user without a password entry is tried through a
 * support helper that returns the probe's text, or nothing when it could not run.
 */
#include "platform/foundation/base_directories.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/without_password_entry.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, since setenv and unsetenv can invalidate the pointer from getenv.
    // A variable set to "" is still remembered as set.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

std::string PasswordHome() {
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(BaseDirectoriesTest, TheVariableThenHomeThenThePasswordEntryNeverTmp) {
  ASSERT_FALSE(PasswordHome().empty()) << "the test needs a password entry for its user";
  struct Case {
    const char* name;
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    std::string config;
    std::string cache;
  } cases[] = {
      {"absolute variables win", "/x/config", "/home/someone", "/x/config", "/x/config"},
      {"relative variable: the home folder", "rel/dir", "/home/someone",
       "/home/someone/.config", "/home/someone/.cache"},
      {"empty variable: the home folder", "", "/home/someone", "/home/someone/.config",
       "/home/someone/.cache"},
      {"neither: the password entry", nullptr, nullptr, PasswordHome() + "/.config",
       PasswordHome() + "/.cache"},
      {"relative HOME: the password entry", nullptr, "rel", PasswordHome() + "/.config",
       PasswordHome() + "/.cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv config("XDG_CONFIG_HOME", c.xdg);
    // Both variables get the same value, which is why the first case expects /x/config for the
    // cache too.
    ScopedEnv cache("XDG_CACHE_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(ConfigHome(), c.config);
    EXPECT_EQ(CacheHome(), c.cache);
  }
}

// A user with no home anywhere (no variable, no password entry) has no
// folders: nothing is made up in a place other users share.
TEST(BaseDirectoriesTest, AUserWithoutAPasswordEntryHasNoFolders) {
  const std::optional<std::string> seen = test_support::RunWithoutPasswordEntry([] {
    const std::optional<std::string> config = ConfigHome();
    const std::optional<std::string> cache = CacheHome();
    return "config " + config.value_or("none") + ", cache " + cache.value_or("none");
  });
  if (!seen) GTEST_SKIP() << "only root can run a probe as a user without a password entry";
  EXPECT_EQ("config none, cache none", *seen);
}

TEST(BaseDirectoriesTest, MakePrivateFoldersCreatesOnlyWhatIsMissingWithMode0700) {
  char pattern[] = "/tmp/base-dirs-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  // A fixed umask makes the result independent of the caller's. 022 takes nothing from 0700, while
  // a folder made with 0777 would show up as 0755 and fail the check.
  mode_t old_mask = umask(022);
  // mkdtemp creates the folder with mode 0700, so without this the last mode check could not tell
  // a kept mode from one that was set anew.
  chmod(root.c_str(), 0755);
  EXPECT_TRUE(MakePrivateFolders(root + "/a/b/c/"));
  for (const char* sub : {"/a", "/a/b", "/a/b/c"}) {
    SCOPED_TRACE(sub);
    struct stat info {};
    ASSERT_EQ(stat((root + sub).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  struct stat info {};
  ASSERT_EQ(stat(root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u) << "an existing folder keeps its mode";

  std::ofstream(root + "/file") << "x";
  // mkdir reports that "/file" exists, stat shows that it is no folder, and the walk stops before
  // "below".
  EXPECT_FALSE(MakePrivateFolders(root + "/file/below"));
  EXPECT_FALSE(MakePrivateFolders("relative/path"));
  umask(old_mask);
  fs::remove_all(root);
}

}  // namespace
}  // namespace platform
