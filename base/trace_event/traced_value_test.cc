/*
 * Checks that what is written to the stream comes back as the same tree, mostly by comparing exact
 * JSON for a table of build steps, then by reading a tree through a dotted path and by checking
 * the reported memory figures. As the comparison is textual, the expected strings list dictionary
 * keys in sorted order, not in the order of the calls.
 */
#include "base/trace_event/traced_value.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/trace_event/process_memory_dump.h"
#include "base/trace_event/trace_event_memory_overhead.h"
#include "base/values.h"

namespace base::trace_event {
namespace {

std::string Json(const TracedValue& value) {
  std::string json;
  value.AppendAsTraceFormat(&json);
  return json;
}

TEST(TracedValueTest, BuildsTheTreeItWasGiven) {
  struct Case {
    const char* name;
    std::function<void(TracedValue*)> build;
    const char* json;
  };
  const std::vector<Case> cases = {
      {"empty", [](TracedValue*) {}, "{}"},
      {"scalars",
       [](TracedValue* v) {
         // Negative, fractional and escaped values each pass through a different tag and payload
         // type.
         v->SetInteger("int", -7);
         v->SetDouble("double", 0.5);
         v->SetBoolean("bool", true);
         v->SetString("string", "quote\" and \\ back");
       },
       R"({"bool":true,"double":0.5,"int":-7,"string":"quote\" and \\ back"})"},
      {"nested containers",
       [](TracedValue* v) {
         v->BeginDictionary("outer");
         v->BeginArray("list");
         v->AppendInteger(1);
         v->AppendString("two");
         v->AppendBoolean(false);
         v->AppendDouble(2.5);
         // The overload without a name makes the dictionary an array element, so no key is stored
         // for it.
         v->BeginDictionary();
         v->SetInteger("inner", 3);
         v->EndDictionary();
         v->BeginArray();
         // Closes the empty inner array; the next call closes "list".
         v->EndArray();
         v->EndArray();
         v->EndDictionary();
         // Lands beside "outer" only if each end tag above popped exactly one container.
         v->SetInteger("after", 4);
       },
       R"({"after":4,"outer":{"list":[1,"two",false,2.5,{"inner":3},[]]}})"},
      {"copied names outlive their source",
       [](TracedValue* v) {
         for (int i = 0; i < 2; ++i) {
           // This string is destroyed at the end of each pass, before the JSON is made, so a key
           // kept by address would dangle.
           const std::string key = "key" + std::to_string(i);
           v->SetIntegerWithCopiedName(key, i);
           v->SetDoubleWithCopiedName(key + "d", i + 0.25);
           v->SetBooleanWithCopiedName(key + "b", i == 1);
           v->SetStringWithCopiedName(key + "s", key);
         }
         std::string dict = "dict";
         v->BeginDictionaryWithCopiedName(dict);
         // Changed before the stream is read back, so finding "dict" in the output shows that the
         // name was copied by the call.
         dict = "overwritten";
         std::string array = "array";
         v->BeginArrayWithCopiedName(array);
         array.clear();
         v->EndArray();
         v->EndDictionary();
       },
       R"({"dict":{"array":[]},"key0":0,"key0b":false,"key0d":0.25,"key0s":"key0",)"
       R"("key1":1,"key1b":true,"key1d":1.25,"key1s":"key1"})"},
      {"a stray end leaves the root open",
       [](TracedValue* v) {
         // The reader has only the root on its stack here and drops this end, so the next entry
         // still has a dictionary to go into.
         v->EndDictionary();
         v->SetInteger("still", 1);
       },
       R"({"still":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scoped_refptr<TracedValue> value = new TracedValue;
    c.build(value.get());
    EXPECT_EQ(Json(*value), c.json);
  }
}

TEST(TracedValueTest, ToBaseValueGivesADictionaryTree) {
  scoped_refptr<TracedValue> value = new TracedValue;
  value->BeginDictionary("size");
  value->SetString("units", "bytes");
  value->EndDictionary();
  const std::unique_ptr<Value> tree = value->ToBaseValue();
  const DictionaryValue* root = nullptr;
  ASSERT_TRUE(tree->GetAsDictionary(&root));
  std::string units;
  // GetString() splits its path at dots: it steps into "size" and reads "units" there.
  EXPECT_TRUE(root->GetString("size.units", &units));
  EXPECT_EQ(units, "bytes");
}

TEST(TracedValueTest, ReportsTheStreamItKeeps) {
  scoped_refptr<TracedValue> value = new TracedValue;
  // Only the size of the stream matters here; these entries have no keys and the stream is not
  // read back.
  for (int i = 0; i < 100; ++i) value->AppendInteger(i);
  TraceEventMemoryOverhead overhead;
  value->EstimateTraceMemoryOverhead(&overhead);
  ProcessMemoryDump pmd;
  overhead.DumpInto("test", &pmd);
  const MemoryAllocatorDump* dump = pmd.GetAllocatorDump("test/TracedValue");
  ASSERT_TRUE(dump);
  const std::unique_ptr<Value> attributes = dump->attributes()->ToBaseValue();
  const DictionaryValue* dictionary = nullptr;
  ASSERT_TRUE(attributes->GetAsDictionary(&dictionary));
  std::string count, resident, allocated;
  EXPECT_TRUE(dictionary->GetString("objects_count.value", &count));
  EXPECT_TRUE(dictionary->GetString("resident_size.value", &resident));
  EXPECT_TRUE(dictionary->GetString("size.value", &allocated));
  // The whole value counts as one object, however many entries its stream holds.
  EXPECT_EQ(count, "1");
  // 100 tags and 100 ints, four bytes each at least (hexadecimal text).
  EXPECT_GE(std::stoull(resident, nullptr, 16), 800u);
  // The buffer may have spare capacity, so the allocated size can exceed the used size but not
  // fall below it.
  EXPECT_GE(std::stoull(allocated, nullptr, 16), std::stoull(resident, nullptr, 16));
}

}  // namespace
}  // namespace base::trace_event
