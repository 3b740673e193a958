/*
 * Checks that the constructor throws where the JSON reader is lenient or returns nothing, and that
 * a written image reads back equal.
 */
#include "kit/channel/image.h"

#include <gtest/gtest.h>

#include "kit/base/assertion.h"
#include "kit/base/testing/log_capture.h"

namespace {

TEST(ImageTest, ConstructorRejectsMissingUrlAndNegativeSizes) {
  EXPECT_THROW(LYRImage("", 1, 1), LYRAssertionError);
  try {
    LYRImage("http://x/a.png", -1, 0);
    // Reached only if the constructor accepts the negative width.
    FAIL();
  } catch (const LYRAssertionError& e) {
    EXPECT_STREQ(e.what(), "width and height must be non-negative");
  }
  // Zero is the lowest size allowed, and it is also what the JSON reader uses for an unknown one.
  LYRImage image("http://x/a.png", 0, 0);
  EXPECT_EQ(image.width(), 0);
}

TEST(ImageTest, FromJSON) {
  LogCapture log;
  struct Case {
    const char* name;
    const char* json;
    std::optional<LYRImage> image;
    // The line that must be logged, or nullptr when the case must log nothing at all.
    const char* log_line;
  } cases[] = {
      {"full", R"({"url":"http://x/i.png","width":64,"height":32.9})",
       LYRImage("http://x/i.png", 64, 32), nullptr},
      {"size missing or of another kind", R"({"url":"http://x/i.png","width":"64"})",
       LYRImage("http://x/i.png", 0, 0), nullptr},
      {"negative size reads as unknown", R"({"url":"http://x/i.png","width":-4,"height":2})",
       LYRImage("http://x/i.png", 0, 2), nullptr},
      {"no url", R"({"width":64})", std::nullopt,
       "Invalid JSON object; URL not present or invalid: {\"width\":64}"},
      {"invalid url", R"({"url":"not a url"})", std::nullopt,
       "Invalid JSON object; URL not present or invalid: {\"url\":\"not a url\"}"},
      {"url of another kind", R"({"url":5})", std::nullopt,
       "Invalid JSON object; URL not present or invalid: {\"url\":5}"},
      {"not an object", R"([1])", std::nullopt, "Invalid JSON object: [1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for the cases that expect an empty log, which would otherwise see lines from earlier
    // ones.
    log.clear();
    // The parse result is dereferenced unchecked, so the case texts must be valid JSON with an
    // object or array on top; bad input for the image has to be bad in content, not in syntax.
    auto image = LYRImage::createWithJSONObject(*LYRJSONUtils::parseJSON(c.json));
    // Compares the optionals, so this covers both a missing image and a difference in URL, width
    // or height.
    EXPECT_EQ(image, c.image);
    if (c.log_line) {
      EXPECT_TRUE(log.contains(c.log_line)) << log.joined();
    } else {
      EXPECT_TRUE(log.lines().empty()) << log.joined();
    }
  }
  LYRImage image("http://x/i.png", 3, 4);
  EXPECT_EQ(LYRImage::createWithJSONObject(image.JSONObject()), image);
}

}  // namespace
