/*
 * Checks address parsing and formatting with tables of named cases, then checks that canonical
 * text survives a round trip through both. The last tests call the URL canonicalizer's helpers
 * directly, for limits that the address functions do not reach by themselves. The V6 helper lets
 * the tables state IPv6 addresses as groups instead of bytes.
 */
#include "net/ip_address_number.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/url_canon_ip.h"

namespace net {
namespace {

struct ParseCase {
  const char* name;
  std::string text;
  // Holding the expected result as an optional lets one table cover both outcomes, with no
  // separate success flag to keep in step.
  std::optional<IPAddressNumber> bytes;  // nullopt: the parse fails
};

// Splits each group high byte first, as in network order: 0x2001 becomes 0x20, 0x01. It does not
// check the count, so a row must list all eight groups.
IPAddressNumber V6(std::vector<uint16_t> groups) {
  IPAddressNumber out;
  for (uint16_t g : groups) {
    out.push_back(static_cast<uint8_t>(g >> 8));
    out.push_back(static_cast<uint8_t>(g & 0xFF));
  }
  return out;
}

// The last IPv4 part fills all the bytes that remain: "192.168.1" has 1 left for two bytes, giving
// 0, 1. A trailing dot adds no part, so "1.2.3." is still three parts and gives 1, 2, 0, 3.
TEST(ParseIPLiteralToNumberTest, Table) {
  const ParseCase cases[] = {
      {"dotted quad", "192.168.1.20", IPAddressNumber{0xC0, 0xA8, 0x01, 0x14}},
      {"three parts fill the tail", "192.168.1", IPAddressNumber{0xC0, 0xA8, 0x00, 0x01}},
      {"hex part", "0x7f.1", IPAddressNumber{127, 0, 0, 1}},
      {"octal part", "010.0.0.1", IPAddressNumber{8, 0, 0, 1}},
      {"lone number", "1", IPAddressNumber{0, 0, 0, 1}},
      {"trailing dot", "1.2.3.", IPAddressNumber{1, 2, 0, 3}},
      {"four parts and trailing dot", "1.2.3.4.", IPAddressNumber{1, 2, 3, 4}},
      {"whole 32-bit number", "4294967295", IPAddressNumber{255, 255, 255, 255}},
      {"leading zeros beyond 16 digits", "0x000000000000000000000001", IPAddressNumber{0, 0, 0, 1}},
      {"part too big", "1.2.3.256", std::nullopt},
      {"number above 32 bits", "4294967296", std::nullopt},
      {"five parts", "1.2.3.4.5", std::nullopt},
      {"letter", "1.2.3.a", std::nullopt},
      {"leading blank", " 192.168.1.20", std::nullopt},
      {"empty", "", std::nullopt},
      {"two dots", "1..2", std::nullopt},
      {"only a dot", ".", std::nullopt},
      {"octal digit 8", "08", std::nullopt},
      {"non-ASCII", "1.2.3.\xC3\xA9", std::nullopt},
      {"loopback v6", "::1", V6({0, 0, 0, 0, 0, 0, 0, 1})},
      {"trailing contraction", "1::", V6({1, 0, 0, 0, 0, 0, 0, 0})},
      {"lone contraction", "::", V6({0, 0, 0, 0, 0, 0, 0, 0})},
      {"full form", "2001:db8:0:0:1:0:0:1", V6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1})},
      {"embedded IPv4", "::ffff:1.2.3.4", V6({0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304})},
      {"embedded short IPv4", "::ffff:1.2", V6({0, 0, 0, 0, 0, 0xffff, 0x0100, 0x0002})},
      {"leading single colon", ":1", std::nullopt},
      {"trailing single colon", "1:", std::nullopt},
      {"triple colon", "1:::2", std::nullopt},
      {"two contractions", "1::2::3", std::nullopt},
      {"group of five digits", "12345::", std::nullopt},
      {"nine groups", "1:2:3:4:5:6:7:8:9", std::nullopt},
      {"seven groups", "1:2:3:4:5:6:7", std::nullopt},
      {"contraction for one group", "1:2:3:4:5:6:7::", V6({1, 2, 3, 4, 5, 6, 7, 0})},
      {"contraction with eight groups", "1:2:3:4:5:6:7::8", std::nullopt},
      {"bad embedded IPv4", "::1.2.3.256", std::nullopt},
      {"bracket inside", "[::1]", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    // Adds the row's name to a failure message, which would otherwise point at the same loop line
    // for every row.
    SCOPED_TRACE(c.name);
    IPAddressNumber out;
    const bool ok = ParseIPLiteralToNumber(c.text, &out);
    // A mismatch here ends the whole test, so the rows after it do not run.
    ASSERT_EQ(c.bytes.has_value(), ok);
    // The output bytes are compared only after a successful parse; after a failure their content
    // is not part of the contract.
    if (ok) {
      EXPECT_EQ(*c.bytes, out);
    }
  }
}

// The longest run of zero groups is contracted: in 0:0:1:0:0:0:0:0 the run of five wins over the
// run of two, giving "0:0:1::". A single zero group is written out.
TEST(IPAddressToStringTest, Table) {
  struct Case {
    const char* name;
    IPAddressNumber bytes;
    std::string text;
  };
  const Case cases[] = {
      {"IPv4", {10, 0, 0, 2}, "10.0.0.2"},
      {"IPv4 extremes", {0, 255, 0, 255}, "0.255.0.255"},
      {"middle run", V6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
      {"all zeros", V6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {"longer run wins", V6({0, 0, 1, 0, 0, 0, 0, 0}), "0:0:1::"},
      {"single zero group is not contracted", V6({1, 0, 2, 3, 4, 5, 6, 7}), "1:0:2:3:4:5:6:7"},
      {"leading run", V6({0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}), "::ffff:102:304"},
      {"loopback", V6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {"unknown length", {1, 2, 3}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, IPAddressToString(c.bytes));
  }
}

TEST(IPAddressToStringTest, FormatsWhatItParses) {
  for (const char* text : {"1.2.3.4", "::1", "fe80::1:2", "2001:db8::1:0:0:1", "1::"}) {
    SCOPED_TRACE(text);
    IPAddressNumber bytes;
    ASSERT_TRUE(ParseIPLiteralToNumber(text, &bytes));
    EXPECT_EQ(text, IPAddressToString(bytes));
  }
}

TEST(UrlCanonTest, ItoaRejectsOtherRadixAndShortBuffers) {
  // Room for three digits and the terminator: 255 and fff just fit, while 1000 needs five bytes
  // and is refused.
  char buf[4];
  EXPECT_EQ(0, url::_itoa_s(255, buf, sizeof(buf), 10));
  EXPECT_STREQ("255", buf);
  EXPECT_EQ(22, url::_itoa_s(1000, buf, sizeof(buf), 10));
  EXPECT_EQ(0, url::_itoa_s(0xfff, buf, sizeof(buf), 16));
  EXPECT_STREQ("fff", buf);
  // The digit would fit, so the refusal comes from the radix alone.
  EXPECT_EQ(22, url::_itoa_s(1, buf, sizeof(buf), 8));
}

TEST(UrlCanonTest, StdStringOutputAppendsAfterExistingTextAndGrows) {
  std::string text = "x=";
  url::StdStringCanonOutput output(&text);
  // No group is zero, so nothing is contracted and the output must add 38 characters after the two
  // already in the string.
  const unsigned char address[16] = {0x20, 0x01, 0x0d, 0xb8, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  url::AppendIPv6Address(address, &output);
  output.Complete();
  EXPECT_EQ("x=2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", text);
}

}  // namespace
}  // namespace net
