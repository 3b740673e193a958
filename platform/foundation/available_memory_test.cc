/*
 * Runs the memory figure against a made-up cgroup tree and meminfo file in a temporary folder, and
 * the throttle against a clock the test moves by hand. The table's cases share that folder and run
 * in order, so a limit written by one case stays until a later one overwrites it.
 */
#include "platform/foundation/available_memory.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(AvailableMemoryTest, CgroupRoomElseMemAvailableElseZero) {
  char pattern[] = "/tmp/available-memory-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string root = pattern;
  auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(root + "/" + name).parent_path());
    std::ofstream(root + "/" + name) << text;
  };
  // 2000 kB are 2000 * 1024 = 2048000 bytes, the result wherever MemAvailable decides.
  write("meminfo", "MemTotal: 100 kB\nMemFree: 50 kB\nMemAvailable: 2000 kB\n");
  write("cgroup", "0::/app.slice/run.scope\n");
  write("sys/app.slice/run.scope/memory.max", "5000000\n");
  // Usage stays at 1000000: a limit of 3000000 leaves 2000000, just under MemAvailable, while
  // 9000000 leaves 8000000, well above it.
  write("sys/app.slice/run.scope/memory.current", "1000000\n");

  struct Case {
    const char* name;
    std::string self_cgroup, meminfo;
    const char* max;  // nullptr: leave as is
    uint64_t expected;
  } cases[] = {
      {"limit below the free memory", "cgroup", "meminfo", "3000000\n", 2000000},
      {"free memory below the limit", "cgroup", "meminfo", "9000000\n", 2048000},
      {"no limit", "cgroup", "meminfo", "max\n", 2048000},
      {"over the limit", "cgroup", "missing", "500000\n", 0},
      {"no cgroup file", "missing", "meminfo", nullptr, 2048000},
      {"nothing readable", "missing", "missing", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.max) write("sys/app.slice/run.scope/memory.max", c.max);
    EXPECT_EQ(AvailableMemoryFrom(root + "/" + c.self_cgroup, root + "/sys", root + "/" + c.meminfo),
              c.expected);
  }
  EXPECT_GT(AvailableMemory(), 0u) << "this machine reports something";
  fs::remove_all(root);
}

TEST(AvailableMemoryTest, ReadAgainOnlyOnceTheIntervalHasPassed) {
  std::chrono::steady_clock::time_point now{};
  int reads = 0;
  ThrottledReading reading([&] { return static_cast<uint64_t>(++reads * 1000); }, std::chrono::milliseconds(100),
                           [&] { return now; });
  struct Step {
    int advance_ms;
    uint64_t expected;
  } steps[] = {{0, 1000}, {0, 1000}, {99, 1000}, {1, 2000}, {50, 2000}, {100, 3000}, {250, 4000}};
  // The advances add up. At 99 ms the first value stands; at 100 ms it is read again, since an age
  // equal to the interval is enough. At 150 ms the second value is 50 ms old and stands, and at
  // 250 ms and 500 ms it is read anew.
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "after " << s.advance_ms << " ms more");
    now += std::chrono::milliseconds(s.advance_ms);
    EXPECT_EQ(s.expected, reading.get());
  }
  EXPECT_EQ(4, reads);
}

}  // namespace
}  // namespace platform
