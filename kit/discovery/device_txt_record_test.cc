/*
 * Checks how raw TXT bytes become a device. The wire() helper builds a length-prefixed record, the
 * local parse() passes it on with a fixed name, address and port, and the tables compare the
 * fields of the resulting device, so a row only spells out its entries and the expected outcome.
 * Two more tables call integerValue() and isValidUTF8() directly. The tests share no state and may
 * run in any order.
 */
#include "kit/discovery/device_txt_record.h"

#include <gtest/gtest.h>

#include <limits>

#include "kit/base/testing/log_capture.h"

namespace {

// Each entry becomes one length byte followed by its characters, as in a DNS TXT record: "ve=5"
// gives 04 76 65 3d 35. Entries must not exceed 255 characters, because the length is cast to one
// byte: 256 would be written as 0 and the text after it would be read as further entries.
std::vector<uint8_t> wire(const std::vector<std::string>& entries) {
  std::vector<uint8_t> out;
  for (const std::string& entry : entries) {
    out.push_back(static_cast<uint8_t>(entry.size()));
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

// "Living Room" is the name the tables expect when a record has no usable "fn". Port 8009 differs
// from the icon port 8008, so mixing up the two would show.
LYRDeviceTXTRecord::Result parse(const std::vector<uint8_t>& bytes) {
  return LYRDeviceTXTRecord::parse("Living Room", "10.0.0.2", 8009, bytes);
}

TEST(DeviceTXTRecordTest, FullRecord) {
  // The version "05" covers two readings at once: deviceVersion() keeps the text with its zero,
  // while the subtype check takes it as the number 5.
  auto result = parse(wire({"id=abc", "ve=05", "fn=Den", "md=Stick", "ic=/icon.png", "ca=5",
                            "st=1", "rs=Idle"}));
  ASSERT_TRUE(result.device);
  const LYRDevice& d = *result.device;
  EXPECT_EQ(d.ipAddress(), "10.0.0.2");
  EXPECT_EQ(d.servicePort(), 8009u);
  EXPECT_EQ(d.deviceID(), "abc");
  EXPECT_EQ(d.friendlyName(), "Den");
  EXPECT_EQ(d.modelName(), "Stick");
  EXPECT_EQ(d.deviceVersion(), "05");
  EXPECT_EQ(d.statusText(), "Idle");
  EXPECT_EQ(d.capabilities(), 5);
  EXPECT_EQ(d.status(), 1);
  EXPECT_FALSE(d.manufacturer());
  ASSERT_EQ(d.icons().size(), 1u);
  EXPECT_EQ(d.icons()[0].URL(), "http://10.0.0.2:8008/icon.png");
  EXPECT_EQ(d.icons()[0].width(), 0);
  EXPECT_TRUE(result.supportsSubtypeQueries);
}

TEST(DeviceTXTRecordTest, FieldTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> txt;
    // When false, the loop checks only that a skip reason is given; the other columns of that row
    // are not compared.
    bool made;
    std::optional<std::string> friendlyName;
    // -1 is expected both without "st" and for a number other than 0 or 1. Text without digits
    // reads as 0, so "st=yes" gives 0, while "st=1x" gives 1.
    int64_t status;
    int64_t capabilities;
    // Unset means the device must have no icons at all. A path with a raw space belongs here
    // although it begins with "/", since the address made from it is no valid URL.
    std::optional<std::string> icon;
    // Follows the number in "ve", which must exceed 3: "03" gives false, " 12" gives true because
    // leading space is skipped, and "v9" reads as 0 and gives false.
    bool subtypes;
    std::optional<std::string> statusText;
  };
  const std::optional<std::string> none;
  // Presence and content are separate matters: "id=" with nothing after it and a bare "ve" both
  // satisfy the required keys. Bytes that are not UTF-8 make the key count as absent, which costs
  // the whole device for "id" but only brings back the instance name for "fn".
  const Case cases[] = {
      {"only id and ve", wire({"id=a", "ve=1"}), true, "Living Room", -1, 0, none, false, none},
      {"missing id", wire({"ve=05", "rs=x"}), false, none, 0, 0, none, false, none},
      {"missing ve", wire({"id=a", "rs=x"}), false, none, 0, 0, none, false, none},
      {"empty id is present", wire({"id=", "ve=4"}), true, "Living Room", -1, 0, none, true, none},
      {"key without =", wire({"id=a", "ve"}), true, "Living Room", -1, 0, none, false, none},
      {"id not UTF-8", wire({"id=\xc3\x28", "ve=5"}), false, none, 0, 0, none, false, none},
      {"fn not UTF-8 falls back", wire({"id=a", "ve=5", "fn=\xed\xa0\x80"}), true, "Living Room",
       -1, 0, none, true, none},
      {"fn overlong NUL", wire({"id=a", "ve=5", "fn=\xc0\x80"}), true, "Living Room", -1, 0, none,
       true, none},
      {"fn UTF-8", wire({"id=a", "ve=5", "fn=K\xc3\xbc" "che"}), true, "K\xc3\xbc" "che", -1, 0,
       none, true, none},
      {"st 0", wire({"id=a", "ve=5", "st=0"}), true, "Living Room", 0, 0, none, true, none},
      {"st 1", wire({"id=a", "ve=5", "st=1"}), true, "Living Room", 1, 0, none, true, none},
      {"st 2", wire({"id=a", "ve=5", "st=2"}), true, "Living Room", -1, 0, none, true, none},
      {"st -1", wire({"id=a", "ve=5", "st=-1"}), true, "Living Room", -1, 0, none, true, none},
      {"st junk", wire({"id=a", "ve=5", "st=yes"}), true, "Living Room", 0, 0, none, true, none},
      {"st 1 with tail", wire({"id=a", "ve=5", "st=1x"}), true, "Living Room", 1, 0, none, true,
       none},
      {"ca huge saturates", wire({"id=a", "ve=5", "ca=99999999999999999999999"}), true,
       "Living Room", -1, std::numeric_limits<int64_t>::max(), none, true, none},
      {"ca negative", wire({"id=a", "ve=5", "ca=-3"}), true, "Living Room", -1, -3, none, true,
       none},
      {"ve 3", wire({"id=a", "ve=3"}), true, "Living Room", -1, 0, none, false, none},
      {"ve 03", wire({"id=a", "ve=03"}), true, "Living Room", -1, 0, none, false, none},
      {"ve text", wire({"id=a", "ve=v9"}), true, "Living Room", -1, 0, none, false, none},
      {"ve spaces", wire({"id=a", "ve= 12"}), true, "Living Room", -1, 0, none, true, none},
      {"icon https", wire({"id=a", "ve=5", "ic=https://x.test/i.png"}), true, "Living Room", -1, 0,
       "https://x.test/i.png", true, none},
      {"icon other scheme", wire({"id=a", "ve=5", "ic=ftp://x/i.png"}), true, "Living Room", -1,
       0, none, true, none},
      {"icon relative", wire({"id=a", "ve=5", "ic=icon.png"}), true, "Living Room", -1, 0, none,
       true, none},
      {"icon path with space", wire({"id=a", "ve=5", "ic=/a b.png"}), true, "Living Room", -1, 0,
       none, true, none},
      {"duplicate key keeps the first", wire({"id=first", "ve=5", "id=second", "rs=A", "rs=B"}),
       true, "Living Room", -1, 0, none, true, "A"},
      {"empty record", {0}, false, none, 0, 0, none, false, none},
      {"no bytes", {}, false, none, 0, 0, none, false, none},
      {"length past the end", [] {
         // Both required keys come before the bad length, which claims 200 bytes where one is
         // left. What was read up to there must still yield a device.
         auto w = wire({"id=a", "ve=5"});
         w.push_back(200);
         w.push_back('x');
         return w;
       }(), true, "Living Room", -1, 0, none, true, none},
      {"truncated before ve", [] {
         // The same kind of cut, but ahead of "ve": length 10 is followed by a single byte, so the
         // required key is missing and no device is made.
         auto w = wire({"id=a"});
         w.push_back(10);
         w.push_back('v');
         return w;
       }(), false, none, 0, 0, none, false, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse(c.txt);
    // ASSERT, not EXPECT: a mismatch ends the test here instead of letting the checks below
    // dereference a null device. The rows after it are then not run.
    ASSERT_EQ(static_cast<bool>(result.device), c.made);
    if (!c.made) {
      EXPECT_FALSE(result.skipReason.empty());
      continue;
    }
    EXPECT_EQ(result.device->friendlyName(), c.friendlyName);
    EXPECT_EQ(result.device->status(), c.status);
    EXPECT_EQ(result.device->capabilities(), c.capabilities);
    EXPECT_EQ(result.device->statusText(), c.statusText);
    if (c.icon) {
      ASSERT_EQ(result.device->icons().size(), 1u);
      EXPECT_EQ(result.device->icons()[0].URL(), *c.icon);
    } else {
      EXPECT_TRUE(result.device->icons().empty());
    }
    EXPECT_EQ(result.supportsSubtypeQueries, c.subtypes);
  }
}

// The first-wins rule spans spellings: "ID=first" followed by "id=second" must give "first", so
// duplicates have to be detected after case is folded, not on the raw key.
TEST(DeviceTXTRecordTest, KeysAreOneKeyWhateverTheirCase) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string id;
    std::string version;
  };
  const Case cases[] = {
      {"upper-case keys", {"ID=upper", "VE=5"}, "upper", "5"},
      {"mixed case", {"Id=mixed", "vE=4"}, "mixed", "4"},
      // The first of two spellings counts; the later one is a duplicate.
      {"ID then id", {"ID=first", "ve=5", "id=second"}, "first", "5"},
      {"id then ID", {"id=first", "ve=5", "ID=second"}, "first", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse(wire(c.entries));
    ASSERT_TRUE(result.device) << result.skipReason;
    EXPECT_EQ(result.device->deviceID(), c.id);
    EXPECT_EQ(result.device->deviceVersion(), c.version);
  }
}

TEST(DeviceTXTRecordTest, HugeAndManyValuesAreFine) {
  // "rs=" plus 252 characters makes 255 bytes, the largest entry one length byte can state; "id="
  // plus 250 makes 253.
  std::vector<std::string> entries = {"id=" + std::string(250, 'i'), "ve=5",
                                      "rs=" + std::string(252, 'r')};
  // The longest filler is 206 bytes ("k1999=" plus 200), so each still fits its length byte.
  // Together they exceed 400,000 bytes, far more than the 65,535 a DNS record can carry, so
  // parsing must not depend on that limit.
  for (int i = 0; i < 2000; ++i) entries.push_back("k" + std::to_string(i) + "=" + std::string(200, 'v'));
  auto result = parse(wire(entries));
  ASSERT_TRUE(result.device);
  EXPECT_EQ(result.device->deviceID()->size(), 250u);
  EXPECT_EQ(result.device->statusText()->size(), 252u);
}

TEST(DeviceTXTRecordTest, IconPathIsServedOnPort8008WhateverTheServicePort) {
  auto result = LYRDeviceTXTRecord::parse("x", "192.168.5.9", 9999, wire({"id=a", "ve=5", "ic=/setup/icon.png"}));
  ASSERT_EQ(result.device->icons().size(), 1u);
  EXPECT_EQ(result.device->icons()[0].URL(), "http://192.168.5.9:8008/setup/icon.png");
  EXPECT_EQ(result.device->servicePort(), 9999u);
}

TEST(DeviceTXTRecordTest, InvalidIconPathIsLogged) {
  // Made before parse(), since the message is written during that call, whose result is not needed
  // here.
  LogCapture log;
  parse(wire({"id=a", "ve=5", "ic=gopher://x"}));
  EXPECT_TRUE(log.contains("Invalid icon path: gopher://x"));
}

TEST(DeviceTXTRecordTest, IntegerValueTable) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // 9223372036854775807 is the largest int64_t and must read exactly; one more must saturate to
  // the same value, and the negative end mirrors this. The row of leading zeros must give 5, so
  // the number of digits alone cannot decide that a value overflows.
  const Case cases[] = {
      {"", 0},
      {"0", 0},
      {"42", 42},
      {"  42", 42},
      {"+7", 7},
      {"-7", -7},
      {"12abc", 12},
      {"abc", 0},
      {"-", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", std::numeric_limits<int64_t>::min()},
      {"000000000000000000000000000005", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LYRDeviceTXTRecord::integerValue(c.text), c.value);
  }
}

TEST(DeviceTXTRecordTest, Utf8Table) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, so that the "NUL inside" row can state its length of
    // 3; as a C string it would end after "a".
    std::string bytes;
    bool valid;
  };
  // Among the bad rows, c0 af and e0 80 af spell "/" in more bytes than it needs, ed a0 80 is the
  // surrogate U+D800, f4 90 80 80 is U+110000, one past the last code point, and e2 82 lacks the
  // third byte its lead byte announces.
  const Case cases[] = {
      {"ascii", "abc", true},
      {"two bytes", "\xc3\xa9", true},
      {"three bytes", "\xe2\x82\xac", true},
      {"four bytes", "\xf0\x9f\x98\x80", true},
      {"NUL inside", std::string("a\0b", 3), true},
      {"lone continuation", "\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"truncated", "\xe2\x82", false},
      {"ff", "\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(LYRDeviceTXTRecord::isValidUTF8(bytes), c.valid);
  }
}

}  // namespace
