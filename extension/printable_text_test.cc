/*
 * Checks the escaping byte for byte with two tables of input and expected output, one for
 * PrintableText and one for QuotedText. The expected strings are C++ literals themselves, so a
 * backslash in the output is written twice here.
 */
#include "extension/printable_text.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintableTextTest, ControlCharactersBecomeVisible) {
  struct Case {
    const char* name;
    // A std::string, not a C string, so that the nul row can carry its zero byte through an
    // explicit length of 4.
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "Living Room TV", "Living Room TV"},
      {"clear screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"newline and tab", "a\nb\tc\r", "a\\x0ab\\x09c\\x0d"},
      {"nul and del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 control as UTF-8", "\xc2\x9b" "31m", "\\u009b31m"},
      {"raw C1 byte", "\x9b" "31m", "\\x9b31m"},
      {"backslash cannot forge an escape", "\\x1b", "\\\\x1b"},
      {"other UTF-8 stays", "Caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x93\xba", "Caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x93\xba"},
      {"overlong encoding", "\xc0\x9b", "\\xc0\\x9b"},
      {"cut sequence at the end", "ok\xe2\x86", "ok\\xe2\\x86"},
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
    // In the "backslash before a quote" row the backslash is doubled and the quote gets one of its
    // own, so three backslashes precede the quote in the output.
    std::string in, want;
  } cases[] = {
      {"plain", "Living Room", "\"Living Room\""},
      {"a quote", "TV\" at 10.0.0.9:8009", "\"TV\\\" at 10.0.0.9:8009\""},
      {"backslash before a quote", "TV\\\"", "\"TV\\\\\\\"\""},
      {"control", "\x1b[2J", "\"\\x1b[2J\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuotedText(c.in), c.want);
  }
}

}  // namespace
