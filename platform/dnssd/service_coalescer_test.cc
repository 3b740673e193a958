#include "platform/dnssd/service_coalescer.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ServiceCoalescerTest, ReportsFirstAndLastSightingOnly) {
  enum Op { kAdd, kRemove };
  struct Step {
    Op op;
    const char* name;
    int interface;
    int protocol;
    bool reported;
  };
  const Step steps[] = {
      {kAdd, "tv", 2, 0, true},      // first sighting: found
      {kAdd, "tv", 2, 0, false},     // repeated sighting
      {kAdd, "tv", 3, 0, false},     // second interface
      {kAdd, "tv", 2, 1, false},     // second protocol
      {kRemove, "tv", 2, 0, false},  // still on 3/0 and 2/1
      {kRemove, "tv", 2, 0, false},  // already gone from 2/0
      {kRemove, "tv", 3, 0, false},
      {kAdd, "other", 3, 0, true},   // independent name
      {kRemove, "tv", 2, 1, true},   // last sighting: removed
      {kRemove, "tv", 2, 1, false},  // unknown now
      {kAdd, "tv", 4, 0, true},      // back again
      {kRemove, "never", 1, 0, false},
  };
  ServiceCoalescer coalescer;
  int index = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(index++);
    const bool reported = s.op == kAdd ? coalescer.add(s.name, s.interface, s.protocol)
                                       : coalescer.remove(s.name, s.interface, s.protocol);
    EXPECT_EQ(reported, s.reported);
  }
  EXPECT_TRUE(coalescer.contains("tv"));
  coalescer.clear();
  EXPECT_FALSE(coalescer.contains("tv"));
  EXPECT_TRUE(coalescer.add("tv", 4, 0));
}

}  // namespace
}  // namespace platform
