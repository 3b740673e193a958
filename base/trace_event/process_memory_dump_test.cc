#include "base/trace_event/process_memory_dump.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/values.h"

namespace base::trace_event {
namespace {

// One dump formats every scalar's value in the same scratch text: each value
// must come out whole, with nothing left over from a longer one before it.
TEST(MemoryAllocatorDumpTest, ScalarsKeepTheirOwnValueText) {
  struct Case {
    const char* name;
    uint64_t value;
    const char* text;
  } cases[] = {
      {"largest", UINT64_MAX, "ffffffffffffffff"},
      {"small", 1, "1"},
      {"zero", 0, "0"},
      {"middle", 0xabc00, "abc00"},
  };
  ProcessMemoryDump pmd;
  MemoryAllocatorDump* dump = pmd.CreateAllocatorDump("test/scalars");
  for (const Case& c : cases) dump->AddScalar(c.name, MemoryAllocatorDump::kUnitsBytes, c.value);

  const std::unique_ptr<Value> attributes = dump->attributes()->ToBaseValue();
  const DictionaryValue* dictionary = nullptr;
  ASSERT_TRUE(attributes->GetAsDictionary(&dictionary));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DictionaryValue* scalar = nullptr;
    ASSERT_TRUE(dictionary->GetDictionary(c.name, &scalar));
    std::string text, type, units;
    EXPECT_TRUE(scalar->GetString("value", &text));
    EXPECT_TRUE(scalar->GetString("type", &type));
    EXPECT_TRUE(scalar->GetString("units", &units));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(type, "scalar");
    EXPECT_EQ(units, "bytes");
  }
}

}  // namespace
}  // namespace base::trace_event
