/*
 * Checks BlockBuffer over owned and lent bytes, then parameter set lookup in FormatDescription and
 * the arithmetic of MediaTime. Each test stands alone, with small literal inputs whose results can
 * be worked out by hand.
 */
#include "platform/media/block_buffer.h"

#include <gtest/gtest.h>

#include "platform/media/format_description.h"
#include "platform/media/media_time.h"

namespace platform {
namespace {

TEST(BlockBufferTest, ChunksPointersAndContiguousCopies) {
  BlockBuffer block({{1, 2, 3}, {}, {4, 5}, {6}});
  EXPECT_EQ(6u, block.dataLength());
  EXPECT_EQ(3u, block.chunkCount());  // the empty chunk is dropped

  size_t at = 0, total = 0;
  const uint8_t* p = nullptr;
  // Offset 4 is the second byte of {4, 5}: value 5, with one byte left in its chunk.
  ASSERT_EQ(kMediaOk, block.dataPointer(4, &at, &total, &p));
  EXPECT_EQ(5, *p);
  EXPECT_EQ(1u, at);
  EXPECT_EQ(6u, total);
  EXPECT_NE(kMediaOk, block.dataPointer(6, &at, &total, &p));

  EXPECT_TRUE(block.isRangeContiguous(0, 3));
  // Bytes 2 and 3 lie in different chunks.
  EXPECT_FALSE(block.isRangeContiguous(2, 2));
  // Length 0 runs to the end, here the single byte of the last chunk.
  EXPECT_TRUE(block.isRangeContiguous(5, 0));

  std::shared_ptr<BlockBuffer> flat;
  ASSERT_EQ(kMediaOk, BlockBuffer::createContiguous(block, 1, 0, &flat));
  EXPECT_EQ(1u, flat->chunkCount());
  EXPECT_TRUE(flat->isRangeContiguous(0, 5));
  ASSERT_EQ(kMediaOk, flat->dataPointer(0, &at, &total, &p));
  EXPECT_EQ(std::vector<uint8_t>({2, 3, 4, 5, 6}), std::vector<uint8_t>(p, p + 5));
  // Offset 7 is past the end; offset 6 would give an empty block.
  EXPECT_NE(kMediaOk, BlockBuffer::createContiguous(block, 7, 0, &flat));
  uint8_t out[3];
  // Only two bytes remain from offset 4.
  EXPECT_NE(kMediaOk, block.copyDataBytes(4, 3, out));
}

// A block over lent bytes reads them in place; a contiguous copy of it
// owns its bytes and keeps them once the lender reuses its buffer.
TEST(BlockBufferTest, LentBytesAreReadInPlaceAndCopiedOnRequest) {
  std::vector<uint8_t> lender{7, 8, 9};
  std::shared_ptr<BlockBuffer> lent = BlockBuffer::referencing(lender.data(), lender.size());
  EXPECT_EQ(3u, lent->dataLength());
  EXPECT_TRUE(lent->isRangeContiguous(0, 0));
  const uint8_t* p = nullptr;
  ASSERT_EQ(kMediaOk, lent->dataPointer(1, nullptr, nullptr, &p));
  // The same address, not just the same value, shows that nothing was copied.
  EXPECT_EQ(lender.data() + 1, p);

  std::shared_ptr<BlockBuffer> kept;
  ASSERT_EQ(kMediaOk, BlockBuffer::createContiguous(*lent, 0, 0, &kept));
  // Overwrites the lender's bytes, so the values read below can come only from the copy.
  lender.assign(3, 0);
  uint8_t out[3];
  ASSERT_EQ(kMediaOk, kept->copyDataBytes(0, 3, out));
  EXPECT_EQ(std::vector<uint8_t>({7, 8, 9}), std::vector<uint8_t>(out, out + 3));

  EXPECT_EQ(0u, BlockBuffer::referencing(nullptr, 0)->dataLength());
}

TEST(FormatDescriptionTest, ParameterSetQuery) {
  FormatDescription format(kCodecTypeH264, 640, 480, {{0x67, 1, 2}, {0x68, 3}}, 4);
  size_t count = 0, size = 0;
  int header = 0;
  const uint8_t* p = nullptr;
  ASSERT_EQ(kMediaOk, format.h264ParameterSetAtIndex(1, &p, &size, &count, &header));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(4, header);
  EXPECT_EQ(2u, size);
  EXPECT_EQ(0x68, p[0]);
  // Cleared so that the 2 below proves the count is filled in even when the index is out of range.
  count = 0;
  EXPECT_NE(kMediaOk, format.h264ParameterSetAtIndex(2, &p, &size, &count, &header));
  EXPECT_EQ(2u, count);
}

TEST(MediaTimeTest, ValidityAndRescaling) {
  EXPECT_FALSE(MediaTime().isValid());
  // A timescale of zero makes a time invalid whatever its value.
  EXPECT_FALSE(MediaTime::make(5, 0).isValid());
  MediaTime t = MediaTime::make(1500000, 1000000);
  EXPECT_TRUE(t.isValid());
  EXPECT_DOUBLE_EQ(1.5, t.seconds());
  // 1.5 seconds times 90000 is 135000.
  EXPECT_EQ(135000, t.valueInTimescale(90000));
  // Days of microseconds times 90 kHz do not overflow.
  MediaTime days = MediaTime::make(int64_t(10) * 86400 * 1000000, 1000000);
  // Ten days are 864,000 seconds, so 77,760,000,000 ticks are expected.
  EXPECT_EQ(int64_t(10) * 86400 * 90000, days.valueInTimescale(90000));
}

}  // namespace
}  // namespace platform
