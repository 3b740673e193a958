/*
 * Pins down the number and boolean rules of the JSON layer with tables of cases: what parses, what
 * can be written, what each typed reader returns and which values count as equal. Each row runs
 * under a trace with its name, so a failure shows which case broke.
 */
#include "platform/foundation/json.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(JSONTest, ParseAcceptsOnlyContainersAtTheTop) {
  // The depth cases sit on both sides of the limit: kMaxJSONDepth brackets pass and one more
  // fails. In the last row an escaped quote separates two runs of 1000 brackets; taking it for the
  // end of the string would count the second run and refuse the text. In the UTF-8 row, 0xC3 opens
  // a two-byte sequence that 0x28 cannot continue.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"object", R"({"a":1})", true},
      {"array", "[1,2]", true},
      {"surrounding whitespace", " \n{ } \t", true},
      {"bare number", "1", false},
      {"bare string", R"("PING")", false},
      {"bare word", "PING", false},
      {"null", "null", false},
      {"empty", "", false},
      {"trailing garbage", "{}x", false},
      {"unterminated", R"({"a":)", false},
      {"invalid utf-8 in a string", "[\"\xC3\x28\"]", false},
      {"number beyond double", "[1e400]", false},
      {"deep but allowed", std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']'),
       true},
      {"too deep", std::string(kMaxJSONDepth + 1, '[') + std::string(kMaxJSONDepth + 1, ']'),
       false},
      {"brackets inside strings do not count",
       "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto value = ParseJSON(c.text, &error);
    EXPECT_EQ(value.has_value(), c.ok);
    // The error must be filled exactly when parsing fails, so a success that leaves a message
    // behind also counts as a failure.
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
}

TEST(JSONTest, WriteIsCompactAndRefusesNonFiniteNumbers) {
  JSONValue v = {{"type", "PING"}, {"list", {1, 2.5, true, nullptr}}};
  auto text = WriteJSON(v);
  ASSERT_TRUE(text);
  // No key or text in the value contains a space, so one found here could come only from
  // formatting.
  EXPECT_EQ(text->find(' '), std::string::npos);
  EXPECT_TRUE(JSONEquals(*ParseJSON(*text), v));

  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    // The bad number sits two objects deep here and inside an array below, so a check of the top
    // level alone would miss both.
    EXPECT_FALSE(WriteJSON(JSONValue{{"volume", {{"level", bad}}}}));
    EXPECT_FALSE(WriteJSON(JSONValue::array({1, bad})));
  }
  // The byte 0xFF occurs nowhere in valid UTF-8.
  EXPECT_FALSE(WriteJSON(JSONValue{{"s", std::string("\xFF")}})) << "invalid UTF-8";
}

TEST(JSONTest, TypedReadersTreatBooleansAndNumbersAlike) {
  // Each row lists what all five readers return for one value, with nullopt for a kind the reader
  // refuses. The rows cover the edges: -1 wraps to UINT64_MAX when read as unsigned, 0.25
  // truncates to 0 yet is true, and 1e30 stops at the top of both integer ranges. UINT64_MAX has
  // no exact double, so its expected literal rounds to 2^64 as the conversion does.
  struct Case {
    const char* name;
    JSONValue value;
    std::optional<int64_t> integer;
    std::optional<uint64_t> uinteger;
    std::optional<double> dbl;
    std::optional<bool> boolean;
    std::optional<std::string> string;
  } cases[] = {
      {"true", true, 1, 1u, 1.0, true, std::nullopt},
      {"false", false, 0, 0u, 0.0, false, std::nullopt},
      {"integer", 42, 42, 42u, 42.0, true, std::nullopt},
      {"zero", 0, 0, 0u, 0.0, false, std::nullopt},
      {"negative", -1, -1, UINT64_MAX, -1.0, true, std::nullopt},
      {"fraction truncates", 2.75, 2, 2u, 2.75, true, std::nullopt},
      {"small fraction is true", 0.25, 0, 0u, 0.25, true, std::nullopt},
      {"huge double saturates", 1e30, INT64_MAX, UINT64_MAX, 1e30, true, std::nullopt},
      {"huge unsigned saturates", UINT64_MAX, INT64_MAX, UINT64_MAX, 18446744073709551615.0,
       true, std::nullopt},
      {"digits are a string", "12", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "12"},
      {"null", nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"object", JSONValue::object(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"array", JSONValue::array(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JSONInteger(c.value), c.integer);
    EXPECT_EQ(JSONUnsigned(c.value), c.uinteger);
    EXPECT_EQ(JSONDouble(c.value), c.dbl);
    EXPECT_EQ(JSONBool(c.value), c.boolean);
    EXPECT_EQ(JSONString(c.value), c.string);
  }
}

TEST(JSONTest, EqualityComparesNumbersByValue) {
  // Minus one and UINT64_MAX share the same 64 bits, so that row fails if the sign is lost in the
  // comparison.
  struct Case {
    const char* name;
    JSONValue a, b;
    bool equal;
  } cases[] = {
      {"int and double", 1, 1.0, true},
      {"true and one", true, 1, true},
      {"false and zero double", false, 0.0, true},
      {"true and two", true, 2, false},
      {"signed and unsigned", JSONValue(int64_t{5}), JSONValue(uint64_t{5}), true},
      {"minus one and max unsigned", JSONValue(int64_t{-1}), JSONValue(UINT64_MAX), false},
      {"number and string", 1, "1", false},
      {"null and zero", nullptr, 0, false},
      {"object key order", ParseJSON(R"({"a":1,"b":[true]})").value(),
       ParseJSON(R"({"b":[1.0],"a":1})").value(), true},
      {"object with missing key", JSONValue{{"a", 1}}, JSONValue{{"a", 1}, {"b", 2}}, false},
      {"object and array", JSONValue::object(), JSONValue::array(), false},
      {"array order", JSONValue::array({1, 2}), JSONValue::array({2, 1}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JSONEquals(c.a, c.b), c.equal);
    // The object comparison walks one side's keys and looks them up in the other, so both orders
    // are checked to show that the result is symmetric.
    EXPECT_EQ(JSONEquals(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace platform
