/*
 * Feeds hand-built wire bytes to the parser and compares the resulting dictionaries, then sends
 * dictionaries through the serializer and back. The helpers build input and expected values from
 * text, while malformed lengths are added byte by byte. Comparing two dictionaries checks the
 * exact spelling of the keys, whereas find() and count() go through the order that ignores case.
 */
#include "platform/dnssd/txt_record.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// Puts one length byte before each string. The cast would wrap above 255, so strings passed in
// must not be longer.
std::vector<uint8_t> wire(std::initializer_list<std::string> strings) {
  std::vector<uint8_t> out;
  for (const auto& s : strings) {
    out.push_back(static_cast<uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(TxtRecordTest, ParsesEntries) {
  struct Case {
    const char* name;
    std::vector<uint8_t> wire;
    TxtRecord::Dictionary expected;
  };
  // The added entry claims 9 bytes but one follows, so parsing ends there and keeps only id.
  std::vector<uint8_t> truncated = wire({"id=abc"});
  truncated.push_back(9);
  truncated.push_back('v');
  // The length 5 covers 'k', '=' and three value bytes, one of them zero, which must not end the
  // value.
  std::vector<uint8_t> binary = {5, 'k', '=', 0xff, 0x00, 0xfe};
  const Case cases[] = {
      {"empty input", {}, {}},
      {"single empty string", {0}, {}},
      {"plain pairs", wire({"id=abc", "ve=05"}), {{"id", bytes("abc")}, {"ve", bytes("05")}}},
      {"key without equals", wire({"flag"}), {{"flag", {}}}},
      {"empty value", wire({"rs="}), {{"rs", {}}}},
      {"value holding equals", wire({"a=b=c"}), {{"a", bytes("b=c")}}},
      {"empty key skipped", wire({"=x", "id=1"}), {{"id", bytes("1")}}},
      {"first duplicate wins", wire({"id=1", "id=2"}), {{"id", bytes("1")}}},
      {"duplicate differing in case", wire({"id=1", "ID=2"}), {{"id", bytes("1")}}},
      {"upper-case first keeps its spelling", wire({"ID=1", "id=2"}), {{"ID", bytes("1")}}},
      {"length past end keeps earlier", truncated, {{"id", bytes("abc")}}},
      {"binary value kept raw", binary, {{"k", {0xff, 0x00, 0xfe}}}},
      {"empty strings between", wire({"", "a=1", "", "b=2"}), {{"a", bytes("1")}, {"b", bytes("2")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TxtRecord::parse(c.wire), c.expected);
  }
}

TEST(TxtRecordTest, LookupsIgnoreCaseLikeDuplicateDetection) {
  // Whatever spelling came first, every spelling finds it.
  for (const auto& first : {"ID=1", "id=1", "Id=1"}) {
    SCOPED_TRACE(first);
    // The second spelling has to be dropped, which leaves two entries: the id key and ve.
    const auto parsed = TxtRecord::parse(wire({first, "iD=2", "ve=5"}));
    EXPECT_EQ(parsed.size(), 2u);
    for (const char* key : {"id", "ID", "Id", "iD"}) {
      auto found = parsed.find(key);
      ASSERT_NE(found, parsed.end()) << key;
      EXPECT_EQ(found->second, bytes("1"));
    }
  }
}

TEST(TxtRecordTest, ManyDistinctKeysAreAllKept) {
  // A record as large as a TXT record can get, every key distinct.
  std::vector<uint8_t> big;
  size_t keys = 0;
  // From k10000 on an entry takes 7 bytes with its length byte; the loop ends with 10949 keys in
  // 65533 bytes.
  for (int i = 0; big.size() + 6 <= 65535; ++i, ++keys) {
    const std::string key = "k" + std::to_string(i);
    big.push_back(static_cast<uint8_t>(key.size()));
    big.insert(big.end(), key.begin(), key.end());
  }
  EXPECT_EQ(TxtRecord::parse(big).size(), keys);
}

TEST(TxtRecordTest, SerializeRoundTripsAndDropsOversizedEntries) {
  TxtRecord::Dictionary entries{{"id", bytes("abc")}, {"fn", bytes("Living Room")}, {"x", {}}};
  EXPECT_EQ(TxtRecord::parse(TxtRecord::serialize(entries)), entries);

  // The first entry needs 3 + 1 + 300 = 304 bytes, more than a length byte can hold, so only ok
  // survives.
  TxtRecord::Dictionary big{{"big", std::vector<uint8_t>(300, 'a')}, {"ok", bytes("1")}};
  EXPECT_EQ(TxtRecord::parse(TxtRecord::serialize(big)), (TxtRecord::Dictionary{{"ok", bytes("1")}}));
  EXPECT_EQ(TxtRecord::serialize({}), std::vector<uint8_t>{0});
}

TEST(TxtRecordTest, LongestEntryFitsExactly) {
  // 255 bytes is the largest entry a length byte can describe.
  std::string entry = "k=" + std::string(253, 'v');
  auto parsed = TxtRecord::parse(wire({entry}));
  // Asserted first, because operator[] on the next line would insert a missing key.
  ASSERT_EQ(parsed.count("k"), 1u);
  EXPECT_EQ(parsed["k"].size(), 253u);
}

}  // namespace
}  // namespace platform
