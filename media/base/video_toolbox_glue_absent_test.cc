/*
 * Needs the absent switch already set in the process environment, as the test does not set it; a
 * count of 0 proves that dlopen was not reached.
 */
#include <gtest/gtest.h>

#include "media/base/video_toolbox_glue.h"

namespace media {
namespace {

TEST(VideoToolboxGlueAbsentTest, SwitchMakesTheEncoderAbsent) {
  EXPECT_EQ(nullptr, VideoToolboxGlue::Get());
  EXPECT_EQ(nullptr, VideoToolboxGlue::Get());
  EXPECT_EQ(0, VideoToolboxGlue::LoadCountForTesting());
}

}  // namespace
}  // namespace media
