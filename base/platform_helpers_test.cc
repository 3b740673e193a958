// Processor, memory and debugging helpers.
#include <cstdint>

#include "base/cpu.h"
#include "base/debug/alias.h"
#include "base/debug/dump_without_crashing.h"
#include "base/ios/device_util.h"
#include "base/memory/aligned_memory.h"
#include "base/memory/shared_memory.h"
#include "base/sys_info.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(DeviceUtilTest, RamThresholdIsInclusiveInMebibytes) {
  struct Case {
    uint64_t bytes;
    uint64_t mb;
    // 900 MiB is 900 * 1,048,576 = 943,718,400 bytes, so the first two rows sit on either side of
    // the limit. In the last row, multiplying mb by 2^20 in 64 bits would wrap to 2^64 - 2^20,
    // which UINT64_MAX bytes exceeds, and give a wrong true.
    bool want;
  } cases[] = {{943'718'400, 900, true}, {943'718'399, 900, false}, {0, 0, true}, {UINT64_MAX, UINT64_MAX, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.want, ios::device_util::RamBytesAreAtLeast(c.bytes, c.mb));
  }
  EXPECT_FALSE(ios::device_util::GetPlatform().empty());
  EXPECT_TRUE(ios::device_util::RamIsAtLeast(1));
}

TEST(SysInfoTest, ProcessorCountIsPositiveAndStable) {
  int n = SysInfo::NumberOfProcessors();
  EXPECT_GE(n, 1);
  EXPECT_EQ(n, SysInfo::NumberOfProcessors());
}

TEST(CPUTest, NothingIsProbed) {
  CPU cpu;
  EXPECT_EQ("unknown", cpu.vendor_name());
  EXPECT_EQ("", cpu.cpu_brand());
  EXPECT_FALSE(cpu.has_sse2());
  EXPECT_EQ(0, cpu.family());
}

TEST(AlignedMemoryTest, HonoursAlignment) {
  for (size_t alignment : {sizeof(void*), size_t{16}, size_t{64}, size_t{4096}}) {
    SCOPED_TRACE(alignment);
    void* p = AlignedAlloc(100, alignment);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % alignment);
    debug::Alias(p);
    AlignedFree(p);
  }
  EXPECT_EQ(-1, SharedMemory::NULLHandle().fd);
}

int g_dumps = 0;
// The call made while nothing is registered must neither fail nor count, so the total is 1 after
// two calls. Passing null at the end keeps later tests from reaching the lambda.
TEST(DumpWithoutCrashingTest, CallsOnlyARegisteredFunction) {
  debug::DumpWithoutCrashing();
  debug::SetDumpWithoutCrashingFunction([] { ++g_dumps; });
  debug::DumpWithoutCrashing();
  debug::SetDumpWithoutCrashingFunction(nullptr);
  EXPECT_EQ(1, g_dumps);
}

// 24 is a multiple of 8 but not a power of two, so divisibility by the pointer size is not enough.
TEST(AlignedMemoryDeathTest, BadAlignmentStops) { EXPECT_DEATH(AlignedAlloc(8, 24), "Check failed: "); }

}  // namespace
}  // namespace base
