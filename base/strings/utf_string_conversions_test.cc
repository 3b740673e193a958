/*
 * Tests UTF-8 decoding one character at a time, encoding back to UTF-8 and UTF-16, and
 * whole-string conversion with replacement of bad input. The index left by the decoder matters as
 * much as the value, since it decides where a caller's loop resumes.
 */
#include "base/strings/utf_string_conversions.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "base/strings/utf_string_conversion_utils.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// For malformed input last_index shows how much is swallowed. A wrong byte that is not a trail
// byte is left for the next read: E2 41 41 stops at index 0, so the first 0x41 can still be
// decoded.
TEST(UtfStringConversionsTest, ReadUnicodeCharacterTable) {
  struct Case {
    const char* name;
    const char* bytes;
    int32_t length;
    bool valid;
    uint32_t code_point;
    int32_t last_index;  // where *index is left
  };
  const Case kCases[] = {
      {"ascii", "A", 1, true, 0x41, 0},
      {"two bytes", "\xc3\xa9", 2, true, 0xE9, 1},
      {"three bytes", "\xe2\x82\xac", 3, true, 0x20AC, 2},
      {"four bytes", "\xf0\x9f\x98\x80", 4, true, 0x1F600, 3},
      {"largest", "\xf4\x8f\xbf\xbf", 4, true, 0x10FFFF, 3},
      {"overlong two", "\xc0\x80", 2, false, 0xFFFFFFFF, 1},
      {"overlong three", "\xe0\x80\xaf", 3, false, 0xFFFFFFFF, 2},
      {"surrogate", "\xed\xa0\x80", 3, false, 0xFFFFFFFF, 2},
      {"above max", "\xf4\x90\x80\x80", 4, false, 0xFFFFFFFF, 3},
      {"lone trail", "\x80", 1, false, 0xFFFFFFFF, 0},
      {"bad byte", "\xff", 1, false, 0xFFFFFFFF, 0},
      {"five-byte lead", "\xf8\x88\x80\x80\x80", 5, false, 0xFFFFFFFF, 4},
      {"cut off", "\xe2\x82", 2, false, 0xFFFFFFFF, 1},
      {"bad trail stops early", "\xe2\x41\x41", 3, false, 0xFFFFFFFF, 0},
      {"bad second trail", "\xe2\x82\x41", 3, false, 0xFFFFFFFF, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int32_t index = 0;
    uint32_t cp = 0;
    EXPECT_EQ(c.valid, ReadUnicodeCharacter(c.bytes, c.length, &index, &cp));
    EXPECT_EQ(c.code_point, cp);
    EXPECT_EQ(c.last_index, index);
  }
}

TEST(UtfStringConversionsTest, WriteUnicodeCharacterRoundTrips) {
  // The values sit on both sides of the length changes at 0x80, 0x800 and 0x10000, plus the two
  // ends of the range.
  for (uint32_t cp : {0x0u, 0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu,
                      0x10000u, 0x1F600u, 0x10FFFFu}) {
    SCOPED_TRACE(cp);
    std::string utf8;
    const size_t n = WriteUnicodeCharacter(cp, &utf8);
    EXPECT_EQ(utf8.size(), n);
    EXPECT_EQ(cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u, n);
    int32_t index = 0;
    uint32_t back = 0;
    EXPECT_TRUE(ReadUnicodeCharacter(utf8.data(), static_cast<int32_t>(n),
                                     &index, &back));
    EXPECT_EQ(cp, back);
    // The decoder must have consumed exactly the bytes written, so the index is n - 1.
    EXPECT_EQ(static_cast<int32_t>(n) - 1, index);

    string16 utf16;
    EXPECT_EQ(cp < 0x10000 ? 1u : 2u, WriteUnicodeCharacter(cp, &utf16));
  }
  string16 pair;
  WriteUnicodeCharacter(0x1F600, &pair);
  EXPECT_EQ(string16(u"\xD83D\xDE00"), pair);
}

TEST(UtfStringConversionsTest, UTF8ToUTF16ReplacesEveryBadSequence) {
  EXPECT_EQ(u"", UTF8ToUTF16(""));
  EXPECT_EQ(u"lyra.cast.io", UTF8ToUTF16("lyra.cast.io"));
  EXPECT_EQ(u"caf\u00e9 \u20ac \U0001F600",
            UTF8ToUTF16("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
  // The literal is split because a hex escape would otherwise take the b as another digit.
  EXPECT_EQ(u"a\uFFFDb", UTF8ToUTF16("a\xff" "b"));
  // A surrogate and an overlong form: one replacement each.
  EXPECT_EQ(u"\uFFFD\uFFFDx", UTF8ToUTF16("\xed\xa0\x80\xc0\x80x"));
  // The cut-off sequence E2 82 counts as one error and the x after it survives.
  EXPECT_EQ(u"\uFFFDx", UTF8ToUTF16("\xe2\x82x"));
  // Three bytes of an unfinished four-byte sequence also give a single replacement.
  EXPECT_EQ(u"\uFFFD", UTF8ToUTF16("\xf0\x9f\x98"));
}

}  // namespace
}  // namespace base
