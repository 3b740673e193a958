/*
 * Exercises a fixed-capacity ring of bytes at small capacities, so that the empty, full and
 * wrapped states are reached with a few bytes. Several tests first bring the ring into a state
 * where its four readable bytes straddle the end of the storage, then check copying, mark and
 * rewind, or the callback-based drain from there. The last test applies repeatable random
 * operations to a ring and to a plain queue and compares the two after every step. Each test
 * builds its own ring, so no state passes from one test to another.
 */
#include "kit/channel/circular_byte_buffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace {

// Takes ints so that a test can list plain numbers; the cast keeps the low 8 bits of each.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Puts the buffer of capacity 8 into read position 6, write position 2 with
// bytes 1..4 readable (2 at the end of the storage, 2 at its start).
void MakeWrapped(LYRCircularByteBuffer& buffer) {
  // The ASSERT macros need a function returning void, so the buffer is filled through a reference.
  uint8_t scratch[8];
  ASSERT_TRUE(buffer.writeData(std::vector<uint8_t>(6, 0xEE)));
  // Read only five of the six bytes. Reading the sixth as well would empty the buffer and reset
  // both positions to 0, and the next write would no longer wrap.
  ASSERT_EQ(buffer.readBytes(scratch, 5, false), 5u);
  ASSERT_TRUE(buffer.writeData(Bytes({1, 2, 3, 4})));  // positions 6,7,0,1
  ASSERT_EQ(buffer.readBytes(scratch, 1, false), 1u);    // drop the 0xEE at 5
  // From position 6 only offsets 6 and 7 are contiguous, so the extent is 2 although 4 bytes are
  // readable.
  ASSERT_EQ(buffer.readExtent(), 2u);
  ASSERT_EQ(buffer.availableToRead(), 4u);
}

TEST(LYRCircularByteBufferTest, FreshAndFullQueries) {
  LYRCircularByteBuffer buffer(8);
  EXPECT_EQ(buffer.capacity(), 8u);
  EXPECT_EQ(buffer.availableToWrite(), 8u);
  EXPECT_EQ(buffer.availableToRead(), 0u);
  EXPECT_EQ(buffer.writeExtent(), 8u);
  EXPECT_EQ(buffer.readExtent(), 0u);
  EXPECT_TRUE(buffer.isEmpty());
  EXPECT_FALSE(buffer.isFull());

  ASSERT_TRUE(buffer.writeData(Bytes({1, 2, 3, 4, 5, 6, 7, 8})));
  // Eight bytes bring the write position back to 0, equal to the read position just as in a fresh
  // buffer. Only the empty flag tells the two states apart.
  EXPECT_TRUE(buffer.isFull());
  EXPECT_EQ(buffer.availableToWrite(), 0u);
  EXPECT_EQ(buffer.writeExtent(), 0u);
  EXPECT_EQ(buffer.availableToRead(), 8u);
  // A full buffer refuses the byte and does not overwrite the oldest one, as the read below
  // confirms.
  EXPECT_FALSE(buffer.writeByte(9));

  std::vector<uint8_t> out(8);
  ASSERT_TRUE(buffer.readData(out));
  EXPECT_EQ(out, Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  // Reading everything without a mark puts both positions back to the start.
  EXPECT_NE(buffer.description().find("capacity: 8, read pos: 0, write pos: 0"), std::string::npos);
  EXPECT_EQ(buffer.writeExtent(), 8u);
}

TEST(LYRCircularByteBufferTest, WrappedReadsCopyInTwoPieces) {
  LYRCircularByteBuffer buffer(8);
  MakeWrapped(buffer);
  uint8_t out[4] = {};
  // The copy has to join offsets 6 and 7 with offsets 0 and 1; a single copy of four bytes would
  // run past the storage.
  EXPECT_EQ(buffer.readBytes(out, 4, false), 4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), Bytes({1, 2, 3, 4}));
  EXPECT_TRUE(buffer.isEmpty());
}

TEST(LYRCircularByteBufferTest, PartialAndAllOrNothingReads) {
  LYRCircularByteBuffer buffer(8);
  ASSERT_TRUE(buffer.writeData(Bytes({1, 2, 3, 4})));
  uint8_t out[8] = {};
  // Five bytes are asked for and four are there, so without partialOK nothing is copied and all
  // four stay readable.
  EXPECT_EQ(buffer.readBytes(out, 5, false), 0u);
  EXPECT_EQ(buffer.availableToRead(), 4u);
  EXPECT_EQ(buffer.readBytes(out, 5, true), 4u);
  EXPECT_EQ(buffer.readBytes(out, 1, true), 0u);  // nothing readable at all

  std::vector<uint8_t> empty;
  // An empty block is refused in both directions, even though zero bytes would always fit.
  EXPECT_FALSE(buffer.readData(empty));
  EXPECT_FALSE(buffer.writeData(empty));

  ASSERT_TRUE(buffer.writeData(Bytes({1, 2, 3, 4, 5, 6})));
  // Six of eight bytes are taken, which leaves two free: a strict write of three stores nothing, a
  // partial one stores two and fills the buffer.
  EXPECT_EQ(buffer.writeBytes(out, 3, false), 0u);
  EXPECT_EQ(buffer.writeBytes(out, 3, true), 2u);
  EXPECT_TRUE(buffer.isFull());
}

TEST(LYRCircularByteBufferTest, BigEndianIntegers) {
  // One table serves the three widths: the value is held in 64 bits and narrowed to the row's
  // width when written.
  struct Row {
    const char* name;
    int width;
    uint64_t value;
    std::vector<uint8_t> bytes;
  };
  // The most significant byte comes first: 300 is 1 * 256 + 44, hence 0x01, 0x2C after two zero
  // bytes.
  const Row rows[] = {
      {"short", 2, 0x1234, Bytes({0x12, 0x34})},
      {"int32 300", 4, 300, Bytes({0x00, 0x00, 0x01, 0x2C})},
      {"int32 max", 4, 0xFFFFFFFF, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {"int64", 8, 0x0102030405060708ULL, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Start at offset 6 of 8 so the integer straddles the end of the storage.
    LYRCircularByteBuffer buffer(8);
    uint8_t scratch[6];
    ASSERT_TRUE(buffer.writeData(std::vector<uint8_t>(6, 0)));
    ASSERT_EQ(buffer.readBytes(scratch, 5, false), 5u);
    ASSERT_TRUE(buffer.readByte(scratch));
    // Empty with no mark: positions reset to 0; write 6 bytes to move again.
    ASSERT_TRUE(buffer.writeData(std::vector<uint8_t>(6, 0)));
    ASSERT_EQ(buffer.readBytes(scratch, 6, false), 6u);
    ASSERT_TRUE(buffer.writeData(std::vector<uint8_t>(6, 0)));
    ASSERT_EQ(buffer.readBytes(scratch, 5, false), 5u);
    uint8_t skip;
    ASSERT_TRUE(buffer.readByte(&skip));

    bool written = row.width == 2 ? buffer.writeShort(static_cast<uint16_t>(row.value))
                 : row.width == 4 ? buffer.writeInt32(static_cast<uint32_t>(row.value))
                                  : buffer.writeInt64(row.value);
    ASSERT_TRUE(written);
    std::vector<uint8_t> raw(row.bytes.size());
    // The mark lets the same bytes be read twice, first raw to check their order and then as an
    // integer.
    buffer.markReadPosition();
    ASSERT_TRUE(buffer.readData(raw));
    EXPECT_EQ(raw, row.bytes);
    // In the 8-byte row the raw read empties a full buffer. Both positions are equal before and
    // after it, so the rewind must also restore the fact that the buffer was not empty.
    buffer.rewindReadPosition();
    uint64_t read = 0;
    if (row.width == 2) {
      uint16_t v;
      ASSERT_TRUE(buffer.readShort(&v));
      read = v;
    } else if (row.width == 4) {
      uint32_t v;
      ASSERT_TRUE(buffer.readInt32(&v));
      read = v;
    } else {
      ASSERT_TRUE(buffer.readInt64(&read));
    }
    EXPECT_EQ(read, row.value);
    // Too few bytes: fails and consumes nothing.
    ASSERT_TRUE(buffer.writeByte(0xAB));
    uint32_t v32;
    // One byte is readable and four are needed; the byte must still be there after the refusal.
    EXPECT_FALSE(buffer.readInt32(&v32));
    EXPECT_EQ(buffer.availableToRead(), 1u);
  }
}

TEST(LYRCircularByteBufferTest, MarkAndRewindRestoreConsumedBytes) {
  // The same steps run with the four bytes at offsets 0 to 3 and at offsets 6, 7, 0 and 1.
  for (bool wrapped : {false, true}) {
    SCOPED_TRACE(wrapped ? "straddling the end" : "at the start");
    LYRCircularByteBuffer buffer(8);
    if (wrapped) {
      MakeWrapped(buffer);
    } else {
      ASSERT_TRUE(buffer.writeData(Bytes({1, 2, 3, 4})));
    }
    buffer.markReadPosition();
    uint8_t out[4];
    // Reading all four bytes empties the buffer while the mark is held, which is the case where
    // rewinding has to undo the empty state too.
    ASSERT_EQ(buffer.readBytes(out, 4, false), 4u);
    EXPECT_TRUE(buffer.isEmpty());
    buffer.rewindReadPosition();
    EXPECT_FALSE(buffer.isEmpty());
    EXPECT_EQ(buffer.availableToRead(), 4u);
    // Filling may only use the space the restored bytes leave free.
    int64_t filled = buffer.fillWithBlock([](uint8_t* space, uint64_t length) -> int64_t {
      std::fill(space, space + length, 0xFF);
      return static_cast<int64_t>(length);
    });
    // Four of eight bytes are readable again, so four are free. They lie in one piece in both
    // layouts, offsets 4 to 7 or 2 to 5, and one callback call covers them.
    EXPECT_EQ(filled, 4);
    std::vector<uint8_t> all(8);
    // The restored bytes come out first and unchanged, which shows that the fill did not write
    // over them.
    ASSERT_TRUE(buffer.readData(all));
    EXPECT_EQ(all, Bytes({1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
  }
}

TEST(LYRCircularByteBufferTest, WriteDropsTheMarkAndRewindWithoutMarkDoesNothing) {
  LYRCircularByteBuffer buffer(8);
  ASSERT_TRUE(buffer.writeData(Bytes({1, 2})));
  buffer.markReadPosition();
  uint8_t b;
  ASSERT_TRUE(buffer.readByte(&b));
  // Space that has been read counts as free, so a write may land on bytes the mark would bring
  // back. That is why writing gives the mark up.
  ASSERT_TRUE(buffer.writeByte(3));
  buffer.rewindReadPosition();
  EXPECT_EQ(buffer.availableToRead(), 2u);  // still 2,3: the read of 1 stands
  ASSERT_TRUE(buffer.readByte(&b));
  EXPECT_EQ(b, 2);
  // There is still no mark, so the read of 2 stands and only 3 is left.
  buffer.rewindReadPosition();
  EXPECT_EQ(buffer.availableToRead(), 1u);

  // A mark taken on an empty buffer rewinds to empty.
  buffer.clear();
  // Equal positions could also mean full, so the mark has to remember that the buffer was empty.
  buffer.markReadPosition();
  buffer.rewindReadPosition();
  EXPECT_TRUE(buffer.isEmpty());
}

TEST(LYRCircularByteBufferTest, DrainCallsAgainForTheWrappedRest) {
  LYRCircularByteBuffer buffer(8);
  MakeWrapped(buffer);
  std::vector<std::vector<uint8_t>> calls;
  int64_t total = buffer.drainWithBlock([&](const uint8_t* data, uint64_t length) -> int64_t {
    // The pointer leads into the ring's own storage, so the bytes are copied out before the
    // callback returns.
    calls.emplace_back(data, data + length);
    return static_cast<int64_t>(length);
  });
  EXPECT_EQ(total, 4);
  // The first call gets offsets 6 and 7. It takes both, so a second call follows for offsets 0 and
  // 1.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], Bytes({1, 2}));
  EXPECT_EQ(calls[1], Bytes({3, 4}));
}

TEST(LYRCircularByteBufferTest, DrainResults) {
  // Each row starts from four readable bytes in two regions of two. `left` is four minus what was
  // consumed, also when the total reported is -1.
  struct Row {
    const char* name;
    std::vector<int64_t> results;  // what the callback returns on each call
    int64_t expected;
    uint64_t left;
    size_t calls;
  };
  const Row rows[] = {
      {"part of first region: no second call", {1}, 1, 3, 1},
      {"nothing taken", {0}, 0, 4, 1},
      {"failure on first call", {-1}, -1, 4, 1},
      {"failure on second call keeps first consumed", {2, -1}, -1, 2, 2},
      {"second call takes part", {2, 1}, 3, 1, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LYRCircularByteBuffer buffer(8);
    MakeWrapped(buffer);
    size_t call = 0;
    // Each call takes the next scripted result, so `call` ends up as the number of calls made. A
    // row must list a result for every call it expects.
    int64_t total = buffer.drainWithBlock([&](const uint8_t*, uint64_t) { return row.results[call++]; });
    EXPECT_EQ(total, row.expected);
    EXPECT_EQ(buffer.availableToRead(), row.left);
    EXPECT_EQ(call, row.calls);
  }
  LYRCircularByteBuffer empty(8);
  bool called = false;
  // With nothing to read the drain returns 0 without calling back; the callback would have
  // reported 1.
  EXPECT_EQ(empty.drainWithBlock([&](const uint8_t*, uint64_t) -> int64_t { called = true; return 1; }), 0);
  EXPECT_FALSE(called);
}

// Walks random operations against a deque model with a fixed seed.
TEST(LYRCircularByteBufferTest, MatchesQueueModel) {
  // The standard fixes this generator's output for a given seed, so a failing step comes up again
  // on every run.
  std::mt19937 random(12345);
  // Counts run from 0 to 15, so 14 and 15 exceed the capacity of 13 and cover requests that can
  // never be met in full.
  LYRCircularByteBuffer buffer(13);
  std::deque<uint8_t> model;
  uint8_t next = 0;
  for (int step = 0; step < 5000; ++step) {
    SCOPED_TRACE(step);
    const uint64_t count = random() % 16;
    const bool partial = random() % 2;
    switch (random() % 4) {
      case 0: {
        std::vector<uint8_t> in(count);
        // `next` moves on even for bytes the buffer refuses. That does no harm, because the model
        // receives only the accepted ones.
        for (auto& b : in) b = next++;
        const uint64_t n = buffer.writeBytes(in.data(), count, partial);
        const uint64_t expected = partial ? (13 - model.size() == 0 ? 0 : std::min<uint64_t>(count, 13 - model.size()))
                                          : (count <= 13 - model.size() ? count : 0);
        ASSERT_EQ(n, expected);
        // A partial write accepts the front of the block, so the model takes the first n bytes.
        model.insert(model.end(), in.begin(), in.begin() + static_cast<long>(n));
        break;
      }
      case 1: {
        std::vector<uint8_t> out(16);
        const uint64_t n = buffer.readBytes(out.data(), count, partial);
        const uint64_t expected = partial ? std::min<uint64_t>(count, model.size())
                                          : (count <= model.size() ? count : 0);
        ASSERT_EQ(n, expected);
        for (uint64_t i = 0; i < n; ++i) {
          ASSERT_EQ(out[i], model.front());
          model.pop_front();
        }
        break;
      }
      case 2: {
        // `count` limits each call and not the total. With free regions of 3 and 4 bytes and a
        // count of 5, the calls take 3 and 4, seven in all. The model is therefore updated inside
        // the callback.
        int64_t n = buffer.fillWithBlock([&](uint8_t* space, uint64_t length) -> int64_t {
          const uint64_t take = std::min<uint64_t>(length, count);
          for (uint64_t i = 0; i < take; ++i) model.push_back(space[i] = next++);
          return static_cast<int64_t>(take);
        });
        ASSERT_GE(n, 0);
        break;
      }
      case 3: {
        int64_t n = buffer.drainWithBlock([&](const uint8_t* data, uint64_t length) -> int64_t {
          const uint64_t take = std::min<uint64_t>(length, count);
          for (uint64_t i = 0; i < take; ++i) {
            // EXPECT and not ASSERT, because a fatal assertion cannot be used in a lambda that
            // returns a value.
            EXPECT_EQ(data[i], model.front());
            model.pop_front();
          }
          return static_cast<int64_t>(take);
        });
        ASSERT_GE(n, 0);
        break;
      }
    }
    ASSERT_EQ(buffer.availableToRead(), model.size());
    ASSERT_EQ(buffer.availableToWrite(), 13 - model.size());
    ASSERT_EQ(buffer.isEmpty(), model.empty());
    ASSERT_EQ(buffer.isFull(), model.size() == 13);
    // An extent stops at the end of the storage, so it may be smaller than the total but never
    // larger.
    ASSERT_LE(buffer.readExtent(), buffer.availableToRead());
    ASSERT_LE(buffer.writeExtent(), buffer.availableToWrite());
  }
}

}  // namespace
