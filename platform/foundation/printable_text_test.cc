/*
 * Feeds PrintableText and QuotedText tables of byte strings and compares each result with the
 * exact text wanted. The first three tests belong together: names whose harmful or invisible
 * characters are escaped, names whose joiners and selectors stay because of their neighbours, and
 * such characters in places where they are escaped after all. The last test covers the quoted
 * form, which adds outer quotes and escapes inner ones. The tests share no state and each runs its
 * table in one loop, so a new case is just a new row.
 */
#include "platform/foundation/printable_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Names a hostile receiver could announce, and how each is shown: nothing
// in them may command a terminal, break a line or turn the text after them
// around; everything else is kept.
TEST(PrintableTextTest, HostileNamesAreShownHarmless) {
  // A hex escape in a C++ literal takes in every hexadecimal digit after it, so some inputs are
  // split in two: "\x9b" "31m" is one byte and then the text 31m, while unsplit it would read as
  // \x9b31, too large for a char. Keep the split when editing a row.
  struct Case {
    const char* name;
    // A std::string, not a char pointer, so that a name can hold a NUL: the "nul and del" row
    // passes its length, 4, because without it the string would end after the a.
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
    // Puts the row's name into a failure message; EXPECT_EQ lets the loop go on, so one run
    // reports all failing rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrintableText(c.in), c.want);
  }
}

// Names as people write them: a joiner or selector that is part of the
// spelling stays, and shows as the shape it makes.
TEST(PrintableTextTest, RealNamesKeepTheJoinersAndSelectorsTheyAreSpeltWith) {
  // There is no wanted text here, since a name must come back byte for byte. The row with six
  // marks sits right at the limit that the next test crosses with sixty.
  struct Case {
    const char* name;
    std::string in;
  } cases[] = {
      {"a family joined by zero-width joiners", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 Den"},
      {"a rainbow flag: selector, then joiner", "\xf0\x9f\x8f\xb3\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x8c\x88 Hall"},
      {"a skin tone before the joiner", "\xf0\x9f\xa7\x91\xf0\x9f\x8f\xbd\xe2\x80\x8d\xf0\x9f\x92\xbb Study"},
      {"a red heart", "\xe2\x9d\xa4\xef\xb8\x8f Lounge"},
      {"text presentation", "\xe2\x98\x8e\xef\xb8\x8e Hall"},
      {"a keycap", "1\xef\xb8\x8f\xe2\x83\xa3 Den"},
      {"a Devanagari half form", "\xe0\xa4\x95\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7"},
      {"a Malayalam chillu at the end", "\xe0\xb4\x85\xe0\xb4\xb5\xe0\xb4\xa8\xe0\xb5\x8d\xe2\x80\x8d"},
      {"a non-joiner after a virama", "\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8c\xe0\xa4\xb7"},
      {"a Persian non-joiner between letters",
       "\xd8\xa7\xd8\xaa\xd8\xa7\xd9\x82\xe2\x80\x8c\xd9\x86\xd8\xb4\xdb\x8c\xd9\x85\xd9\x86"},
      {"a non-joiner past a vowel mark", "\xd9\x85\xd9\x90\xe2\x80\x8c\xd9\x86"},
      {"an ideographic variant", "\xe8\x91\x9b\xf3\xa0\x84\x80\xe9\xa3\xbe"},
      {"a Mongolian free variation selector", "\xe1\xa0\xad\xe1\xa0\x8b\xe1\xa0\xa0"},
      {"a mathematical variant", "A \xe2\x88\xa9\xef\xb8\x80 B"},
      {"the flag of Scotland",
       "\xf0\x9f\x8f\xb4\xf3\xa0\x81\xa7\xf3\xa0\x81\xa2\xf3\xa0\x81\xb3\xf3\xa0\x81\xa3\xf3\xa0\x81\xb4"
       "\xf3\xa0\x81\xbf Bar"},
      {"Vietnamese, two marks on a letter", "Pho\xcc\x80\xcc\x82ng"},
      {"six marks on a letter", "e\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrintableText(c.in), c.in);
  }
}

// The same characters anywhere else are hidden text, or a pile drawn far
// outside the line: escaped.
TEST(PrintableTextTest, JoinersAndSelectorsOutOfPlaceAreEscaped) {
  std::string accents;
  std::string escaped;
  for (int i = 0; i < 60; ++i) {
    accents += "\xcc\x81";
    escaped += i < 6 ? "\xcc\x81" : "\\u0301";
  }
  // Several rows spoil a sequence that is kept when whole: one selector after the heart stays, but
  // a second one straight after it is escaped. The last row shows that the count of marks starts
  // again at each letter: the a after the sixty accents keeps its own.
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"a joiner at the start", "\xe2\x80\x8d" "Den", "\\u200dDen"},
      {"a joiner at the end", "Den\xe2\x80\x8d", "Den\\u200d"},
      {"a joiner between Latin letters", "Liv\xe2\x80\x8ding", "Liv\\u200ding"},
      {"a doubled joiner between pictographs", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xe2\x80\x8d\xf0\x9f\x91\xa9",
       "\xf0\x9f\x91\xa8\\u200d\\u200d\xf0\x9f\x91\xa9"},
      {"a joiner from a pictograph to a letter", "\xf0\x9f\x91\xa8\xe2\x80\x8d" "Den",
       "\xf0\x9f\x91\xa8\\u200dDen"},
      {"a joiner after a pictograph at the end", "\xf0\x9f\x91\xa8\xe2\x80\x8d", "\xf0\x9f\x91\xa8\\u200d"},
      {"a non-joiner between Latin letters", "Liv\xe2\x80\x8cing", "Liv\\u200cing"},
      {"a non-joiner after a letter that joins only before it", "\xd8\xa7\xe2\x80\x8c\xd8\xa8",
       "\xd8\xa7\\u200c\xd8\xa8"},
      {"a non-joiner at the start of Persian", "\xe2\x80\x8c\xd9\x86\xd8\xb4", "\\u200c\xd9\x86\xd8\xb4"},
      {"a selector at the start", "\xef\xb8\x8f" "Den", "\\ufe0fDen"},
      {"a selector after a Latin letter", "Den\xef\xb8\x8f", "Den\\ufe0f"},
      {"a doubled selector", "\xe2\x9d\xa4\xef\xb8\x8f\xef\xb8\x8f", "\xe2\x9d\xa4\xef\xb8\x8f\\ufe0f"},
      {"an ideographic variant after a Latin letter", "Den\xf3\xa0\x84\x80", "Den\\U000e0100"},
      {"a Mongolian selector after a Latin letter", "Den\xe1\xa0\x8b", "Den\\u180b"},
      {"tags after a flag that spell no region", "\xf0\x9f\x8f\xb4\xf3\xa0\x81\xa8\xf3\xa0\x81\xa9\xf3\xa0\x81\xbf",
       "\xf0\x9f\x8f\xb4\\U000e0068\\U000e0069\\U000e007f"},
      {"a region's tags without their flag",
       "Den\xf3\xa0\x81\xa7\xf3\xa0\x81\xa2\xf3\xa0\x81\xb3\xf3\xa0\x81\xa3\xf3\xa0\x81\xb4\xf3\xa0\x81\xbf",
       "Den\\U000e0067\\U000e0062\\U000e0073\\U000e0063\\U000e0074\\U000e007f"},
      {"sixty accents on one letter", "e" + accents, "e" + escaped},
      {"the accents counted again after the next letter", "e" + accents + "a\xcc\x81", "e" + escaped + "a\xcc\x81"},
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
    // In the row with a backslash the name is TV\" and the result, inside its outer quotes, is
    // TV\\\": the backslash is doubled and the quote gets one of its own. Were only the quote
    // escaped, TV\\" would read as an escaped backslash and then a quote that ends the name.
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
    // The control and override rows show that quoting comes on top of the escapes PrintableText
    // makes, not instead of them.
    EXPECT_EQ(QuotedText(c.in), c.want);
  }
}

}  // namespace
}  // namespace platform
