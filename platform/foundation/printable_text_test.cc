#include "platform/foundation/printable_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Names a hostile receiver could announce, and how each is shown: nothing
// in them may command a terminal, break a line or turn the text after them
// around; everything else is kept.
TEST(PrintableTextTest, HostileNamesAreShownHarmless) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "Living Room TV", "Living Room TV"},
      {"clear screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"line breaks and a tab", "a\nb\tc\r", "a\\x0ab\\x09c\\x0d"},
      {"nul and del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 control as UTF-8", "\xc2\x9b" "31m", "\\u009b31m"},
      {"next line (C1)", "a\xc2\x85" "b", "a\\u0085b"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
      // A right-to-left override would turn "Stick is running" around.
      {"right-to-left override", "Gone \xe2\x80\xae" "Stick", "Gone \\u202eStick"},
      {"left-to-right override", "\xe2\x80\xad" "x", "\\u202dx"},
      {"embeddings and their end", "\xe2\x80\xaa" "a\xe2\x80\xab" "b\xe2\x80\xac",
       "\\u202aa\\u202bb\\u202c"},
      {"isolates", "\xe2\x81\xa6" "a\xe2\x81\xa7" "b\xe2\x81\xa8" "c\xe2\x81\xa9",
       "\\u2066a\\u2067b\\u2068c\\u2069"},
      {"marks", "\xe2\x80\x8e" "a\xe2\x80\x8f" "b\xd8\x9c", "\\u200ea\\u200fb\\u061c"},
      {"every kind at once", "\xe2\x80\xae" "TV\n\x1b[31m\xe2\x81\xa7",
       "\\u202eTV\\x0a\\x1b[31m\\u2067"},
      {"raw C1 byte", "\x9b" "31m", "\\x9b31m"},
      {"backslash cannot forge an escape", "\\x1b \\u202e", "\\\\x1b \\\\u202e"},
      {"other UTF-8 stays", "Caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x93\xba",
       "Caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x93\xba"},
      {"a right-to-left script stays", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d TV",
       "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d TV"},
      // Invisible: each would make two different names look the same.
      {"zero-width space", "Living\xe2\x80\x8b Room", "Living\\u200b Room"},
      {"zero-width non-joiner and joiner", "a\xe2\x80\x8c" "b\xe2\x80\x8d" "c",
       "a\\u200cb\\u200dc"},
      {"word joiner and invisible times", "a\xe2\x81\xa0" "b\xe2\x81\xa2" "c", "a\\u2060b\\u2062c"},
      {"soft hyphen", "Liv\xc2\xad" "ing", "Liv\\u00ading"},
      {"byte-order mark", "\xef\xbb\xbf" "TV", "\\ufeffTV"},
      {"combining grapheme joiner", "a\xcd\x8f", "a\\u034f"},
      {"Hangul filler", "\xe3\x85\xa4", "\\u3164"},
      {"variation selector", "TV\xef\xb8\x8f", "TV\\ufe0f"},
      {"interlinear annotation", "\xef\xbf\xb9" "a", "\\ufff9a"},
      {"tag beyond the first plane", "TV\xf3\xa0\x80\x81", "TV\\U000e0001"},
      {"variation selector supplement", "\xf3\xa0\x84\x80", "\\U000e0100"},
      {"shorthand format control", "\xf0\x9b\xb2\xa0", "\\U0001bca0"},
      {"a visible neighbour stays", "\xe2\x80\x8a" "\xe2\x81\x9f", "\xe2\x80\x8a" "\xe2\x81\x9f"},
      {"overlong encoding", "\xc0\x9b", "\\xc0\\x9b"},
      {"override cut short at the end", "ok\xe2\x80", "ok\\xe2\\x80"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrintableText(c.in), c.want);
  }
}

// Between quotes, a quote in the text cannot end them: a name cannot fake
// the rest of the line.
TEST(PrintableTextTest, QuotedTextKeepsItsQuotes) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"plain", "Living Room", "\"Living Room\""},
      {"a quote", "TV\" at 10.0.0.9:8009", "\"TV\\\" at 10.0.0.9:8009\""},
      {"backslash before a quote", "TV\\\"", "\"TV\\\\\\\"\""},
      {"control", "\x1b[2J", "\"\\x1b[2J\""},
      {"override", "TV\xe2\x80\xae\"", "\"TV\\u202e\\\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuotedText(c.in), c.want);
  }
}

}  // namespace
}  // namespace platform
