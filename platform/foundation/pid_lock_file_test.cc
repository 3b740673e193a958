#include "platform/foundation/pid_lock_file.h"
#include "tests/support/xdg_folders.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Points $XDG_RUNTIME_DIR at a fresh folder for each test.
class PidLockFileTest : public ::testing::Test {
 protected:
  test_support::XdgFolders folders_{"pid-lock", {{"XDG_RUNTIME_DIR", ""}}};
  const std::string root_ = folders_.root();
};

TEST_F(PidLockFileTest, HolderIsSeenWithItsPidUntilItLetsGo) {
  EXPECT_EQ(PidLockFile::PathFor("tidelink"), root_ + "/beamtide/tidelink.lock");
  EXPECT_EQ(PidLockFile::RunningPid("tidelink"), std::nullopt);

  std::string error;
  auto lock = PidLockFile::Acquire("tidelink", &error);
  ASSERT_NE(lock, nullptr) << error;
  EXPECT_EQ(PidLockFile::RunningPid("tidelink"), getpid());

  // A second instance is refused and says why.
  EXPECT_EQ(PidLockFile::Acquire("tidelink", &error), nullptr);
  EXPECT_NE(error.find("runs already"), std::string::npos) << error;

  lock.reset();
  EXPECT_EQ(PidLockFile::RunningPid("tidelink"), std::nullopt);
  EXPECT_NE(PidLockFile::Acquire("tidelink", &error), nullptr) << error;
}

// A file left behind by a crashed holder names a pid that may now belong to
// an unrelated process: without the lock it must never be reported.
TEST_F(PidLockFileTest, StaleOrMalformedFilesReadAsNotRunning) {
  std::filesystem::create_directories(root_ + "/beamtide");
  for (const char* content : {"4242\n", "", "garbage", "1\n", "-5"}) {
    SCOPED_TRACE(content);
    std::ofstream(root_ + "/beamtide/tidelink.lock") << content;
    EXPECT_EQ(PidLockFile::RunningPid("tidelink"), std::nullopt);
  }
}

TEST_F(PidLockFileTest, RefusesNamesThatAreNotPlainFileNames) {
  std::string error;
  for (const char* name : {"", ".", "..", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PidLockFile::PathFor(name), std::nullopt);
    EXPECT_EQ(PidLockFile::Acquire(name, &error), nullptr);
  }
}

}  // namespace
}  // namespace platform
