/*
 * Runs IsValidURL over one table of texts to accept and to reject, with the text itself as the
 * label of a failure.
 */
#include "platform/foundation/url.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(URLTest, AcceptsUrlTextAndRejectsWhatNeedsEscaping) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"https://example.test/icon.png", true},
      {"http://10.0.0.2:8008/a?b=c&d=%2F#frag", true},
      {"relative/path.png", true},
      {"mailto:someone@example.test", true},
      {"", false},
      {"http://example.test/a b", false},
      {"http://example.test/\"q\"", false},
      {"http://example.test/%", false},
      {"http://example.test/%4", false},
      {"http://example.test/%zz", false},
      {"http://example.test/\xC3\xA9", false},
      {"1http://example.test", false},
      {"ht tp://x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidURL(c.text), c.valid);
  }
}

}  // namespace
}  // namespace platform
