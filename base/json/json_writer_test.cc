/*
 * Checks the writer against exact expected strings and against the jq command line tool, which
 * serves as an independent JSON parser. ToJSON runs the writer; JqCompact passes text to jq
 * through a temporary file and returns its compact form, so that two texts can be compared as
 * documents and not byte by byte. The tests that use it need jq on the PATH, since a failed
 * command reads as INVALID.
 */
#include "base/json/json_writer.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include <unistd.h>

#include "base/values.h"
#include "gtest/gtest.h"
#include "tests/support/run_command.h"

namespace base {
namespace {

std::string ToJSON(const Value& value, int options = 0, bool* ok = nullptr) {
  // Starting from a non-empty string shows that the writer replaces old contents and does not
  // append to them.
  std::string out = "stale";
  bool result = JSONWriter::WriteWithOptions(value, options, &out);
  if (ok) *ok = result;
  return out;
}

// What jq makes of text: its compact re-serialisation, or "INVALID".
std::string JqCompact(const std::string& text) {
  // mkstemp overwrites the X characters in place, so this must be a writable array; afterwards it
  // holds the real file name.
  char path[] = "/tmp/json_writer_test_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
  close(fd);
  // A parse error makes jq exit with a failure status, which is what makes the shell run the echo.
  const std::string command =
      std::string("jq -c . < ") + path + " 2>/dev/null || echo INVALID";
  std::string result = test_support::RunCommand(command);
  unlink(path);
  while (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

TEST(JSONWriterTest, Scalars) {
  struct Case {
    const char* name;
    std::unique_ptr<Value> value;
    // Given as a raw number in the table: 2 is OPTIONS_OMIT_DOUBLE_TYPE_PRESERVATION.
    int options;
    const char* json;
  };
  Case cases[] = {
      {"null", Value::CreateNullValue(), 0, "null"},
      {"true", std::make_unique<FundamentalValue>(true), 0, "true"},
      {"false", std::make_unique<FundamentalValue>(false), 0, "false"},
      {"int", std::make_unique<FundamentalValue>(-42), 0, "-42"},
      {"1.0", std::make_unique<FundamentalValue>(1.0), 0, "1.0"},
      {"0.5", std::make_unique<FundamentalValue>(0.5), 0, "0.5"},
      {"-0.25", std::make_unique<FundamentalValue>(-0.25), 0, "-0.25"},
      {"1e21", std::make_unique<FundamentalValue>(1e21), 0, "1e+21"},
      {"1e-7", std::make_unique<FundamentalValue>(1e-7), 0, "1e-07"},
      {"-0", std::make_unique<FundamentalValue>(-0.0), 0, "-0.0"},
      {"3.0 as int", std::make_unique<FundamentalValue>(3.0), 2, "3"},
      {"3.5 stays", std::make_unique<FundamentalValue>(3.5), 2, "3.5"},
      {"-2^63 as int", std::make_unique<FundamentalValue>(-9223372036854775808.0),
       2, "-9223372036854775808"},
      // 2^63 does not fit a 64-bit integer: it stays a double.
      {"2^63 stays", std::make_unique<FundamentalValue>(9223372036854775808.0),
       2, "9223372036854776000.0"},
      {"string", std::make_unique<StringValue>("a<b\t\x01"), 0,
       "\"a\\u003Cb\\t\\u0001\""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = false;
    EXPECT_EQ(c.json, ToJSON(*c.value, c.options, &ok));
    EXPECT_TRUE(ok);
  }
}

TEST(JSONWriterTest, ContainersCompactAndPretty) {
  DictionaryValue dict;
  dict.SetInteger("a", 1);
  ListValue* list = new ListValue;
  list->AppendInteger(2);
  list->AppendString("x");
  dict.Set("b", list);
  EXPECT_EQ("{\"a\":1,\"b\":[2,\"x\"]}", ToJSON(dict));
  // Each dictionary entry gets its own line, while a list stays on one line with a space inside
  // each bracket.
  EXPECT_EQ("{\n   \"a\": 1,\n   \"b\": [ 2, \"x\" ]\n}\n",
            ToJSON(dict, JSONWriter::OPTIONS_PRETTY_PRINT));

  DictionaryValue nested;
  // The dot in the key is a path separator, so this creates a dictionary "outer" that holds
  // "inner" and gives the test a second indentation level.
  nested.SetInteger("outer.inner", 5);
  EXPECT_EQ("{\n   \"outer\": {\n      \"inner\": 5\n   }\n}\n",
            ToJSON(nested, JSONWriter::OPTIONS_PRETTY_PRINT));
  EXPECT_EQ("{}", ToJSON(DictionaryValue()));
  EXPECT_EQ("[]", ToJSON(ListValue()));
}

TEST(JSONWriterTest, BinaryValuesNeverBreakTheText) {
  struct Case {
    const char* name;
    int options;
    bool ok;
    const char* json;
  };
  const Case kCases[] = {
      {"without omit: null in place, result false", 0, false,
       "{\"a\":1,\"bin\":null,\"list\":[null,2],\"z\":true}"},
      {"with omit: left out, result true", JSONWriter::OPTIONS_OMIT_BINARY_VALUES,
       true, "{\"a\":1,\"list\":[2],\"z\":true}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DictionaryValue dict;
    dict.SetInteger("a", 1);
    // Binary values sit between two keys and at the head of a list, where leaving one out
    // carelessly would produce a stray comma or a key without a value.
    dict.Set("bin", BinaryValue::CreateWithCopiedBuffer("\x01", 1));
    ListValue* list = new ListValue;
    list->Append(BinaryValue::CreateWithCopiedBuffer("\x02", 1));
    list->AppendInteger(2);
    dict.Set("list", list);
    dict.SetBoolean("z", true);
    // Starts as the opposite of the expected result, so the check passes only if the writer's
    // result was really stored.
    bool ok = !c.ok;
    const std::string json = ToJSON(dict, c.options, &ok);
    EXPECT_EQ(c.ok, ok);
    EXPECT_EQ(c.json, json);
    // jq's compact form equals the text byte for byte, which shows it to be both valid and already
    // compact.
    EXPECT_EQ(json, JqCompact(json));
  }
  bool ok = true;
  // A root value has no container to be left out of, so it still yields text.
  EXPECT_EQ("null", ToJSON(BinaryValue(), 0, &ok));
  EXPECT_FALSE(ok);
}

TEST(JSONWriterTest, JqAcceptsAndReadsBackEveryShape) {
  DictionaryValue dict;
  // The literal has 11 characters; a length of 12 takes in its terminating zero byte, so U+0000 is
  // covered too.
  dict.SetString("control", std::string("\x01\x02\x1f\b\f\n\r\t\"\\/", 12));
  dict.SetString("html", "</script><!--");
  dict.SetString("unicode", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
  // The literal is split because a "b" directly after \xfe would be read as part of the hex
  // escape.
  dict.SetString("broken utf8", "a\xff\xfe" "b\xc0\x80");
  dict.SetWithoutPathExpansion("key \"quoted\"\n", new FundamentalValue(1));
  dict.SetDouble("numbers.half", 0.5);
  dict.SetDouble("numbers.neg", -0.25);
  dict.SetDouble("numbers.big", 1.5e300);
  dict.SetDouble("numbers.tiny", 5e-324);
  dict.SetDouble("numbers.integral", 1e6);
  dict.SetDouble("numbers.nan", std::numeric_limits<double>::quiet_NaN());
  // Spells the smallest int: 2147483648 does not fit an int, so negating it would give a wider
  // type.
  dict.SetInteger("numbers.int", -2147483647 - 1);
  ListValue* list = new ListValue;
  list->Append(Value::CreateNullValue());
  list->Append(new DictionaryValue);
  list->Append(new ListValue);
  list->AppendBoolean(false);
  dict.Set("list", list);

  // Covers no options, integral doubles as integers, pretty printing, and both together. Masking
  // with 2 below drops only the pretty printing, so the two texts compared differ in layout alone.
  for (int options : {0, 2, 4, 6}) {
    SCOPED_TRACE(options);
    bool ok = false;
    const std::string json = ToJSON(dict, options, &ok);
    // True despite the broken UTF-8 entry, because replaced bytes do not count as a failure.
    EXPECT_TRUE(ok);
    // Pretty and compact text must read back as the same document.
    EXPECT_EQ(JqCompact(ToJSON(dict, options & 2)), JqCompact(json));
    EXPECT_NE("INVALID", JqCompact(json)) << json;
    EXPECT_EQ(std::string::npos, json.find('<'));
  }
  // jq decodes the escapes back to the original text.
  EXPECT_EQ("\"</script><!--\"", JqCompact(ToJSON(StringValue("</script><!--"))));
}

}  // namespace
}  // namespace base
