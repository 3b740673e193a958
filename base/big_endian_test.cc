/*
 * Runs the reader and the writer over small local buffers and checks the values, the bytes left
 * and the cursor. The failure cases concentrate on lengths near SIZE_MAX, for which a bounds check
 * built on pointer addition could wrap and pass. The writer test mixes accepted and refused calls,
 * then compares the whole buffer at the end.
 */
#include "base/big_endian.h"

#include <cstdint>
#include <cstring>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(BigEndianReaderTest, ReadsMostSignificantByteFirst) {
  const char data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, '\xff'};
  BigEndianReader reader(data, sizeof(data));
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  StringPiece piece;
  EXPECT_TRUE(reader.Skip(1));
  EXPECT_TRUE(reader.ReadU8(&u8));
  EXPECT_EQ(2, u8);
  EXPECT_TRUE(reader.ReadU16(&u16));
  EXPECT_EQ(0x0304, u16);
  EXPECT_TRUE(reader.ReadU32(&u32));
  EXPECT_EQ(0x05060708u, u32);
  EXPECT_TRUE(reader.ReadPiece(&piece, 2));
  EXPECT_EQ(data + 8, piece.data());  // a view, not a copy
  EXPECT_EQ(2u, piece.size());
  EXPECT_TRUE(reader.ReadU8(&u8));
  EXPECT_EQ(0xff, u8);
  EXPECT_EQ(0u, reader.remaining());
}

// Each row sets how many bytes the reader has, runs one operation, and gives the expected result
// and the bytes left afterwards.
TEST(BigEndianReaderTest, OutOfBoundsReadsFailAndDoNotMove) {
  struct Case {
    const char* name;
    size_t remaining;
    // A plain function pointer is enough because the lambdas below capture nothing.
    bool (*read)(BigEndianReader*);
    bool ok;
    size_t remaining_after;
  };
  auto u8 = [](BigEndianReader* r) { uint8_t v; return r->ReadU8(&v); };
  auto u16 = [](BigEndianReader* r) { uint16_t v; return r->ReadU16(&v); };
  auto u32 = [](BigEndianReader* r) { uint32_t v; return r->ReadU32(&v); };
  auto skip3 = [](BigEndianReader* r) { return r->Skip(3); };
  // Added to a pointer, SIZE_MAX would wrap to one byte before it, which a test of ptr + len
  // against the end would accept.
  auto huge_skip = [](BigEndianReader* r) { return r->Skip(SIZE_MAX); };
  auto huge_piece = [](BigEndianReader* r) {
    StringPiece p;
    return r->ReadPiece(&p, SIZE_MAX - 1);
  };
  auto huge_bytes = [](BigEndianReader* r) {
    // Four bytes suffice, since the call has to refuse before it copies.
    char out[4];
    return r->ReadBytes(out, SIZE_MAX);
  };
  const Case kCases[] = {
      {"u16 on exactly 2", 2, u16, true, 0},
      {"u32 on 3", 3, u32, false, 3},
      {"u16 on 1", 1, u16, false, 1},
      {"u8 on 0", 0, u8, false, 0},
      {"skip 3 on 3", 3, skip3, true, 0},
      {"skip 3 on 2", 2, skip3, false, 2},
      {"skip that would wrap the pointer", 4, huge_skip, false, 4},
      {"piece that would wrap the pointer", 4, huge_piece, false, 4},
      {"bytes that would wrap the pointer", 4, huge_bytes, false, 4},
  };
  const char buffer[8] = {};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Start inside the buffer so a wrapped pointer would land "before" it.
    BigEndianReader reader(buffer + 8 - c.remaining, c.remaining);
    const char* before = reader.ptr();
    EXPECT_EQ(c.ok, c.read(&reader));
    EXPECT_EQ(c.remaining_after, reader.remaining());
    if (!c.ok) {
      EXPECT_EQ(before, reader.ptr());
    }
  }
}

TEST(BigEndianWriterTest, WritesMostSignificantByteFirstWithinBounds) {
  // One byte longer than the writer is told, so the last 0x55 shows that nothing was written past
  // the end.
  char buffer[9];
  std::memset(buffer, 0x55, sizeof(buffer));
  BigEndianWriter writer(buffer, 8);
  // 16909060 is 0x01020304, hence the bytes 1, 2, 3, 4.
  EXPECT_TRUE(writer.WriteU32(16909060));
  EXPECT_TRUE(writer.WriteU16(0xA0B0));
  EXPECT_TRUE(writer.WriteU8(0xC0));
  EXPECT_FALSE(writer.WriteU16(0x1234));  // one byte left
  EXPECT_FALSE(writer.WriteBytes("ab", SIZE_MAX));
  EXPECT_FALSE(writer.Skip(2));
  EXPECT_EQ(1u, writer.remaining());
  // Still fits, because the refused calls above did not use up the last byte.
  EXPECT_TRUE(writer.WriteU8(0xD0));
  EXPECT_FALSE(writer.WriteU8(0xE0));
  const char expected[] = {1, 2, 3, 4, '\xa0', '\xb0', '\xc0', '\xd0', 0x55};
  EXPECT_EQ(0, std::memcmp(expected, buffer, sizeof(buffer)));
}

}  // namespace
}  // namespace base
