/*
 * Checks the pickle from both ends: values written must come back in order, and the raw bytes must
 * show the padding, header and growth that the layout promises. Further tests push it past its
 * limits, with fields too large to describe and reads that don't fit, and confirm that a refusal
 * changes nothing in the pickle and that a failed read leaves its iterator unable to go on.
 */
#include "base/pickle.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

// The explicit size keeps zero bytes, at which a plain C string would end.
std::string PayloadBytes(const Pickle& p) {
  return std::string(p.payload(), p.payload_size());
}

TEST(PickleTest, FieldsRoundTripInOrder) {
  Pickle pickle;
  EXPECT_TRUE(pickle.WriteBool(true));
  EXPECT_TRUE(pickle.WriteInt(-7));
  EXPECT_TRUE(pickle.WriteInt64(std::numeric_limits<int64_t>::min()));
  EXPECT_TRUE(pickle.WriteUInt64(0xFEDCBA9876543210ull));
  EXPECT_TRUE(pickle.WriteDouble(-0.125));
  EXPECT_TRUE(pickle.WriteString("histogram"));
  EXPECT_TRUE(pickle.WriteString(""));
  // Three bytes take a 4-byte field, so the bool after them is found only if the reader skips the
  // padding too.
  EXPECT_TRUE(pickle.WriteBytes("xyz", 3));
  EXPECT_TRUE(pickle.WriteBool(false));

  PickleIterator it(pickle);
  bool b = false;
  int i = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double d = 0;
  // Preset so that a read which reports success without assigning would show.
  std::string s = "stale";
  const char* bytes = nullptr;
  EXPECT_TRUE(it.ReadBool(&b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(it.ReadInt(&i));
  EXPECT_EQ(-7, i);
  EXPECT_TRUE(it.ReadInt64(&i64));
  EXPECT_EQ(std::numeric_limits<int64_t>::min(), i64);
  EXPECT_TRUE(it.ReadUInt64(&u64));
  EXPECT_EQ(0xFEDCBA9876543210ull, u64);
  EXPECT_TRUE(it.ReadDouble(&d));
  EXPECT_EQ(-0.125, d);
  EXPECT_TRUE(it.ReadString(&s));
  EXPECT_EQ("histogram", s);
  EXPECT_TRUE(it.ReadString(&s));
  EXPECT_EQ("", s);
  EXPECT_TRUE(it.ReadBytes(&bytes, 3));
  EXPECT_EQ(0, std::memcmp("xyz", bytes, 3));
  EXPECT_TRUE(it.ReadBool(&b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(it.ReadInt(&i));
}

TEST(PickleTest, LayoutIsAlignedAndPadded) {
  Pickle pickle;
  EXPECT_EQ(64u, pickle.capacity_after_header());
  EXPECT_EQ(4u + 64u, pickle.GetTotalAllocatedSize());
  EXPECT_EQ(0u, pickle.payload_size());

  EXPECT_TRUE(pickle.WriteBytes("\x01\x02\x03", 3));
  EXPECT_EQ(std::string("\x01\x02\x03\x00", 4), PayloadBytes(pickle));

  EXPECT_TRUE(pickle.WriteString("abc"));
  // The literal is split before abc because a, b and c are hex digits and would be absorbed by the
  // preceding escape. The length bytes 3, 0, 0, 0 are those of a little-endian machine.
  EXPECT_EQ(std::string("\x01\x02\x03\x00" "\x03\x00\x00\x00" "abc\x00", 12),
            PayloadBytes(pickle));
  uint32_t header;
  std::memcpy(&header, pickle.data(), 4);
  EXPECT_EQ(12u, header);
  EXPECT_EQ(16u, pickle.size());
}

TEST(PickleTest, GrowsByDoublingInUnitsOf64) {
  Pickle pickle;
  const std::string data(65, 'x');
  // 65 bytes pad to 68, which exceeds 64, so the capacity becomes max(2 x 64, 68) = 128.
  EXPECT_TRUE(pickle.WriteBytes(data.data(), data.size()));
  EXPECT_EQ(128u, pickle.capacity_after_header());
  EXPECT_EQ(68u, pickle.payload_size());

  const std::string big(1000, 'y');
  EXPECT_TRUE(pickle.WriteBytes(big.data(), big.size()));
  // max(2 x 128, 68 + 1000) rounded up to 64.
  EXPECT_EQ(1088u, pickle.capacity_after_header());

  Pickle copy(pickle);
  Pickle assigned;
  assigned = pickle;
  for (const Pickle* p : {&copy, &assigned}) {
    ASSERT_EQ(PayloadBytes(pickle), PayloadBytes(*p));
    PickleIterator it(*p);
    const char* read = nullptr;
    EXPECT_TRUE(it.ReadBytes(&read, 65));
    EXPECT_EQ(data, std::string(read, 65));
  }
  EXPECT_TRUE(copy.WriteInt(1));  // a copy writes on after the copied data
  EXPECT_EQ(pickle.payload_size() + 4, copy.payload_size());
}

TEST(PickleTest, RefusesFieldsItsSizeHeaderCannotDescribe) {
  Pickle pickle;
  pickle.WriteInt(1);
  EXPECT_FALSE(pickle.WriteBytes("x", std::numeric_limits<uint32_t>::max()));
  // This length would round up to 0 and appear to fit if it were padded before being checked.
  EXPECT_FALSE(pickle.WriteBytes("x", std::numeric_limits<size_t>::max()));
  // The piece claims 2^31 characters over a one-character literal, so it must be refused by its
  // size before any character is read.
  EXPECT_FALSE(pickle.WriteString(StringPiece(
      "x", static_cast<size_t>(std::numeric_limits<int>::max()) + 1)));
  EXPECT_EQ(4u, pickle.payload_size());
  EXPECT_EQ(64u, pickle.capacity_after_header());
}

TEST(PickleIteratorTest, FailedReadsStayFailed) {
  struct Case {
    const char* name;
    // Plain function pointers are enough, as the lambdas capture nothing.
    void (*fill)(Pickle*);
    bool (*first)(PickleIterator*);
  };
  const Case kCases[] = {
      {"int64 over one int",
       [](Pickle* p) { p->WriteInt(1); p->WriteInt(2); p->WriteInt(3); },
       [](PickleIterator* it) {
         // Three ints make 12 bytes. Two reads leave 4, too few for the 8 of an int64 but enough
         // for another int, which must nevertheless fail afterwards.
         int a;
         int64_t b;
         it->ReadInt(&a);
         it->ReadInt(&a);
         return it->ReadInt64(&b);
       }},
      {"string longer than the rest",
       [](Pickle* p) { p->WriteInt(100); p->WriteInt(5); },
       [](PickleIterator* it) { std::string s; return it->ReadString(&s); }},
      {"negative string length",
       [](Pickle* p) { p->WriteInt(-4); p->WriteInt(5); },
       [](PickleIterator* it) { std::string s; return it->ReadString(&s); }},
      {"bytes past the end",
       [](Pickle* p) { p->WriteInt(5); p->WriteInt(6); },
       [](PickleIterator* it) {
         const char* d;
         // The payload holds 8 bytes, so 12 can't be served.
         return it->ReadBytes(&d, 12);
       }},
      {"negative pointer advance",
       [](Pickle* p) { p->WriteInt(5); p->WriteInt(6); },
       [](PickleIterator* it) {
         return it->GetReadPointerAndAdvance(-1) != nullptr;
       }},
  };
  // Where data is left after the failed read, it must stay out of reach.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Pickle pickle;
    c.fill(&pickle);
    // Made after the fill, because the iterator fixes its end when it is constructed.
    PickleIterator it(pickle);
    EXPECT_FALSE(c.first(&it));
    bool b;
    int i;
    // A bool needs a single byte, so this would succeed if the failed read had left the position
    // before the end.
    EXPECT_FALSE(it.ReadBool(&b));
    EXPECT_FALSE(it.ReadInt(&i));
  }
}

TEST(PickleIteratorTest, DefaultIteratorReadsNothing) {
  PickleIterator it;
  int i;
  // Index and end are both 0, so the size check fails before the null payload pointer is used.
  EXPECT_FALSE(it.ReadInt(&i));
}

}  // namespace
}  // namespace base
