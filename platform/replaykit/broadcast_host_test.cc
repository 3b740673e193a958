#include "platform/replaykit/broadcast_host.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace platform::replaykit {
namespace {

// The host's lock is the one the app reads to show and stop the broadcast.
TEST(BroadcastHostTest, OneBroadcastAtATimeThroughTheLockTheAppReads) {
  char pattern[] = "/tmp/broadcast-host-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("XDG_RUNTIME_DIR", pattern, 1);
  EXPECT_EQ(PidLockFile::RunningPid("tidelink"), std::nullopt);

  std::string why;
  std::unique_ptr<PidLockFile> lock = BroadcastHost::TakeLock(&why);
  ASSERT_NE(lock, nullptr) << why;
  EXPECT_EQ(lock->path(), std::string(pattern) + "/beamtide/tidelink.lock");
  EXPECT_EQ(PidLockFile::RunningPid("tidelink"), getpid());

  EXPECT_EQ(BroadcastHost::TakeLock(&why), nullptr);
  EXPECT_EQ(why, "a broadcast is already running (pid " + std::to_string(getpid()) + ")");

  lock.reset();
  EXPECT_EQ(PidLockFile::RunningPid("tidelink"), std::nullopt);
  std::unique_ptr<PidLockFile> again = BroadcastHost::TakeLock(&why);
  EXPECT_NE(again, nullptr) << why;
  again.reset();

  unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace platform::replaykit
