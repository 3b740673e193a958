/*
 * Pins down the exact text and the failure results of the number conversions. Tables cover the
 * integer limits, the strict parsing rules and the points where double formatting changes layout.
 * A larger generated table then compares doubles, given as raw bits, with texts derived from
 * Python.
 */
#include "base/strings/string_number_conversions.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(StringNumberConversionsTest, IntegerText) {
  EXPECT_EQ("0", IntToString(0));
  EXPECT_EQ("7", IntToString(7));
  EXPECT_EQ("-42", IntToString(-42));
  // Both limits matter: the minimum's magnitude does not fit in the signed type, so a plain
  // negation would overflow.
  EXPECT_EQ("2147483647", IntToString(std::numeric_limits<int>::max()));
  EXPECT_EQ("-2147483648", IntToString(std::numeric_limits<int>::min()));
  EXPECT_EQ("9223372036854775807",
            Int64ToString(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ("-9223372036854775808",
            Int64ToString(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ("-1000000000000", Int64ToString(-1000000000000));
}

TEST(StringNumberConversionsTest, StringToIntIsStrict) {
  struct Case {
    const char* input;
    int output;
    bool success;
  };
  // Failing rows also fix the output: overflow clamps to the nearer limit, trailing junk keeps the
  // digits before it, and a lone sign gives 0. The minimum is written as -2147483647 - 1 because
  // 2147483648 does not fit in an int.
  const Case kCases[] = {
      {"0", 0, true},
      {"42", 42, true},
      {"+42", 42, true},
      {"-42", -42, true},
      {"007", 7, true},
      {"2147483647", 2147483647, true},
      {"2147483648", 2147483647, false},
      {"99999999999", 2147483647, false},
      {"-2147483648", -2147483647 - 1, true},
      {"-2147483649", -2147483647 - 1, false},
      {" 12", 12, false},
      {"\t\n12", 12, false},
      {"12 ", 12, false},
      {"1x", 1, false},
      {"x1", 0, false},
      {"+-1", 0, false},
      {"--1", 0, false},
      {"- 1", 0, false},
      {"", 0, false},
      {"-", 0, false},
      {"+", 0, false},
      {"   ", 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.input << '"');
    // No row expects 12345, so a call that left the output untouched would be noticed.
    int out = 12345;
    EXPECT_EQ(c.success, StringToInt(c.input, &out));
    EXPECT_EQ(c.output, out);
  }
  // The explicit length 3 keeps the NUL inside the input. It counts as a non-digit, so parsing
  // fails there with 12 already stored.
  int out = 1;
  EXPECT_FALSE(StringToInt(StringPiece("12\0", 3), &out));
  EXPECT_EQ(12, out);
}

TEST(StringNumberConversionsTest, HexEncode) {
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF, 0x10, 0x09};
  EXPECT_EQ("00ABFF", HexEncode(bytes, 3));
  EXPECT_EQ("00ABFF1009", HexEncode(bytes, sizeof(bytes)));
  EXPECT_EQ("", HexEncode(bytes, 0));
  // A null pointer is acceptable when the size is 0.
  EXPECT_EQ("", HexEncode(nullptr, 0));
}

TEST(StringNumberConversionsTest, DoubleToStringLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // Neighbouring rows straddle the switch to exponents: 0.0001 against 1e-5, and 100000 against
  // 1e6. 1234567 stays plain although it is larger than 1e6, because the limit grows with the
  // number of digits.
  const Case kCases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {0.1, ".1"},
      {0.5, ".5"},
      {-0.25, "-.25"},
      {0.0001, ".0001"},
      {1e-5, "1e-05"},
      {1e-7, "1e-07"},
      {100000.0, "100000"},
      {120000.0, "120000"},
      {123456.0, "123456"},
      {1234567.0, "1234567"},
      {123.25, "123.25"},
      {1e6, "1e+06"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "-NaN"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, DoubleToString(c.value));
  }
}

TEST(StringNumberConversionsTest, DoubleToStringAgreesWithPythonRepr) {
  struct Case {
    uint64_t bits;
    const char* text;
  };
  // Random bit patterns, powers of ten and everyday values, with the texts
  // derived from Python's float repr at build time.
  static const Case kCases[] = {
#include "base/strings/double_to_string_oracle.inc"
  };
  for (const Case& c : kCases) {
    double value;
    // Copying the bytes reinterprets the pattern as a double; an assignment would convert the
    // integer's numeric value instead.
    std::memcpy(&value, &c.bits, sizeof(value));
    // The assertion ends the test at the first mismatch and prints its bits in hex, which identify
    // the double exactly.
    ASSERT_EQ(c.text, DoubleToString(value)) << std::hex << c.bits;
  }
}

}  // namespace
}  // namespace base
