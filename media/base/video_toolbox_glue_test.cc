/*
 * Checks that competing first calls share one table and that sampled keys resolve to the expected
 * text.
 */
#include "media/base/video_toolbox_glue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "media/base/core_media_glue.h"

namespace media {
namespace {

TEST(VideoToolboxGlueTest, LoadsOnceFromAnyThreadWithEveryKey) {
  std::vector<const VideoToolboxGlue*> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector sized beforehand, so no lock is needed,
  // and the joins make the writes visible to the checks.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&seen, i] { seen[i] = VideoToolboxGlue::Get(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(nullptr, seen[0]);
  for (const VideoToolboxGlue* g : seen) EXPECT_EQ(seen[0], g);
  EXPECT_EQ(seen[0], VideoToolboxGlue::Get());
  EXPECT_EQ(1, VideoToolboxGlue::LoadCountForTesting());
  // Samples indices 1 and 15; std::string compares the text, not the pointers.
  EXPECT_EQ(std::string("AverageBitRate"), seen[0]->kVTCompressionPropertyKey_AverageBitRate());
  EXPECT_EQ(std::string("H264_Main_AutoLevel"), seen[0]->kVTProfileLevel_H264_Main_AutoLevel());
  EXPECT_EQ(std::string("NotSync"), CoreMediaGlue::kCMSampleAttachmentKey_NotSync());
  EXPECT_TRUE(CoreMediaGlue::CMTimeMake(1, 30).isValid());
}

}  // namespace
}  // namespace media
