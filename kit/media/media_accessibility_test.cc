/*
 * Covers the two ways in which the caption library can fail: the file cannot be opened, which
 * leaves a quiet unsupported object, or it opens without the expected functions, which throws.
 */
#include "kit/media/media_accessibility.h"

#include <gtest/gtest.h>

#include "kit/base/assertion.h"
#include "kit/base/testing/log_capture.h"
#include "kit/media/media_text_track_style.h"

namespace {

TEST(MediaAccessibilityTest, WithoutTheCaptionLibraryThereIsNoDefaultStyle) {
  // Must exist before the library is opened, as the message is logged during creation.
  LogCapture log;
  auto missing = LYRMediaAccessibility::createWithLibraryPath("/nonexistent/CaptionLibrary");
  EXPECT_FALSE(missing->isSupported());
  EXPECT_TRUE(log.contains("MediaAccessibility.framework is not available on this platform"));
  EXPECT_EQ(missing->captionAppearanceGetRelativeCharacterSize(), 0);
  EXPECT_EQ(missing->captionAppearanceGetTextEdgeStyle(), 0);
  EXPECT_FALSE(missing->captionAppearanceCopyForegroundColor());
  EXPECT_FALSE(LYRMediaTextTrackStyle::createDefault(*missing));
  // The system's own path does not exist on Linux.
  EXPECT_FALSE(LYRMediaAccessibility::sharedInstance().isSupported());
  EXPECT_FALSE(LYRMediaTextTrackStyle::createDefault());
}

TEST(MediaAccessibilityTest, ALibraryWithoutTheFunctionsIsABrokenInstallation) {
  // A library that opens but lacks the caption functions.
  try {
    // The math library opens on a glibc system but has no caption functions. The background colour
    // is looked up first, so its name is the one in the error.
    LYRMediaAccessibility::createWithLibraryPath("libm.so.6");
    FAIL() << "no precondition failure";
  } catch (const LYRAssertionError& e) {
    EXPECT_STREQ(e.what(), "failed lookup for MACaptionAppearanceCopyBackgroundColor()");
  }
}

}  // namespace
