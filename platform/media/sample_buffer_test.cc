/*
 * Checks that a sample's attachments appear only on request and persist, and that MediaValue reads
 * convert or refuse by type.
 */
#include "platform/media/sample_buffer.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SampleBufferTest, AttachmentsArrayIsMadeOnRequest) {
  auto data = std::make_shared<BlockBuffer>(std::vector<std::vector<uint8_t>>{{1}});
  SampleBuffer sample(data, nullptr, MediaTime::make(1, 30), MediaTime::make(1, 30));
  EXPECT_EQ(nullptr, sample.sampleAttachmentsArray(false));
  MediaValue* array = sample.sampleAttachmentsArray(true);
  ASSERT_TRUE(array && array->array());
  ASSERT_EQ(1u, array->array()->size());
  (*(*array->array())[0].dictionary())[kSampleAttachmentNotSync] = true;
  // Asks without creating, so finding the flag proves that the earlier write went into the
  // sample's own array and not a copy.
  const MediaValue* not_sync = (*sample.sampleAttachmentsArray(false)->array())[0].find(kSampleAttachmentNotSync);
  bool b = false;
  ASSERT_TRUE(not_sync && not_sync->getBool(&b));
  EXPECT_TRUE(b);
  EXPECT_EQ(data, sample.dataBuffer());
  EXPECT_EQ(nullptr, sample.imageBuffer());
}

// Numbers convert between integer and double, with 2.9 cut to 2 rather than rounded to 3, but a
// number does not read as a bool. Looking up a key in a non-dictionary gives null.
TEST(MediaValueTest, TypedReads) {
  MediaValue number(3);
  double d = 0;
  int64_t i = 0;
  bool b = false;
  EXPECT_TRUE(number.getDouble(&d));
  EXPECT_EQ(3.0, d);
  EXPECT_TRUE(MediaValue(2.9).getInt(&i));
  EXPECT_EQ(2, i);
  EXPECT_FALSE(number.getBool(&b));
  EXPECT_EQ(nullptr, number.find("x"));
  EXPECT_TRUE(MediaValue().isNull());
  MediaValue dict(MediaValue::Dictionary{{"k", MediaValue("v")}});
  ASSERT_TRUE(dict.find("k"));
  EXPECT_EQ("v", *dict.find("k")->string());
}

}  // namespace
}  // namespace platform
