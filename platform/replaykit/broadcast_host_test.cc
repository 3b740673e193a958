#include "platform/replaykit/broadcast_host.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace platform::replaykit {
namespace {

TEST(BroadcastHostTest, OneBroadcastAtATimeThroughTheLockFile) {
  char pattern[] = "/tmp/broadcast-host-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("XDG_RUNTIME_DIR", pattern, 1);
  const std::string path = BroadcastHost::LockFilePath();
  EXPECT_EQ(path, std::string(pattern) + "/beamtide/tidelink.pid");

  std::string why;
  int fd = BroadcastHost::TakeLock(path, &why);
  ASSERT_GE(fd, 0) << why;
  std::string pid;
  std::getline(std::ifstream(path), pid);
  EXPECT_EQ(pid, std::to_string(getpid()));

  int second = BroadcastHost::TakeLock(path, &why);
  EXPECT_LT(second, 0);
  EXPECT_EQ(why, "a broadcast is already running (pid " + std::to_string(getpid()) + ")");

  BroadcastHost::ReleaseLock(fd, path);
  EXPECT_FALSE(std::filesystem::exists(path));
  int again = BroadcastHost::TakeLock(path, &why);
  EXPECT_GE(again, 0) << why;
  BroadcastHost::ReleaseLock(again, path);

  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(BroadcastHost::LockFilePath(),
            "/tmp/beamtide-" + std::to_string(getuid()) + "/tidelink.pid");
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace platform::replaykit
