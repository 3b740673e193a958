/*
 * Checks the string helpers against literal cases, mostly tables run in one loop with SCOPED_TRACE
 * identifying the failing row. Outputs and buffers are filled with known values first, so a helper
 * that appends instead of replacing, writes too far or touches a refused target shows up as a
 * mismatch. The tests share no state.
 */
#include "base/strings/string_util.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// The result column holds the ends that really lost characters, which can be fewer than requested:
// "ab c " with TRIM_ALL gives TRIM_TRAILING. Whitespace-only input is the exception and hands back
// the requested positions.
TEST(StringUtilTest, TrimWhitespaceReportsTheEndsThatLostCharacters) {
  struct Case {
    const char* input;
    TrimPositions positions;
    const char* output;
    TrimPositions result;
  };
  const Case kCases[] = {
      {" \tab c\r\n", TRIM_ALL, "ab c", TRIM_ALL},
      {" \tab c\r\n", TRIM_LEADING, "ab c\r\n", TRIM_LEADING},
      {" \tab c\r\n", TRIM_TRAILING, " \tab c", TRIM_TRAILING},
      {"ab c ", TRIM_ALL, "ab c", TRIM_TRAILING},
      {"\vab c", TRIM_ALL, "ab c", TRIM_LEADING},
      {"ab", TRIM_ALL, "ab", TRIM_NONE},
      {" ab ", TRIM_NONE, " ab ", TRIM_NONE},
      {"", TRIM_ALL, "", TRIM_NONE},
      {" \f\t ", TRIM_ALL, "", TRIM_ALL},
      {" \f\t ", TRIM_TRAILING, "", TRIM_TRAILING},
      {"\xa0x\xa0", TRIM_ALL, "\xa0x\xa0", TRIM_NONE},  // not ASCII space
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.input << "\" " << c.positions);
    std::string out = "garbage";
    EXPECT_EQ(c.result, TrimWhitespace(c.input, c.positions, &out));
    EXPECT_EQ(c.output, out);
  }
}

TEST(StringUtilTest, TrimWhitespaceMayWriteOverItsInput) {
  std::string s = "  both  ";
  EXPECT_EQ(TRIM_ALL, TrimWhitespace(s, TRIM_ALL, &s));
  EXPECT_EQ("both", s);
}

TEST(StringUtilTest, TrimStringRemovesOnlyTheGivenSetAtTheGivenEnds) {
  EXPECT_EQ("b", TrimString("aabaa", "a", TRIM_ALL));
  EXPECT_EQ("baa", TrimString("aabaa", "a", TRIM_LEADING));
  EXPECT_EQ("aab", TrimString("aabaa", "a", TRIM_TRAILING));
  EXPECT_EQ("", TrimString("xyxy", "yx", TRIM_ALL));
  EXPECT_EQ("aabaa", TrimString("aabaa", "", TRIM_ALL));
}

// Combines eight start offsets in an 8-byte aligned buffer with lengths from 0 to 40 - start, so a
// scan that reads whole words meets many head and tail splits.
TEST(StringUtilTest, IsStringASCIIFindsATopBitAtEveryOffsetAndAlignment) {
  EXPECT_TRUE(IsStringASCII(StringPiece()));
  alignas(8) char buffer[48];
  for (size_t start = 0; start < 8; ++start) {
    for (size_t len = 0; len + start <= 40; ++len) {
      std::memset(buffer, 'a', sizeof(buffer));
      // The index is at most 40, inside the 48-byte buffer. A scan that counted bytes beyond the
      // view would fail here.
      buffer[start + len] = '\x80';  // just outside the view
      if (start) buffer[start - 1] = '\x80';
      StringPiece view(buffer + start, len);
      ASSERT_TRUE(IsStringASCII(view)) << start << "+" << len;
      for (size_t bad = 0; bad < len; ++bad) {
        // The low bits vary with the offset while the top bit stays set. Restoring 'a' afterwards
        // keeps one bad byte at a time.
        buffer[start + bad] = static_cast<char>(0x80 | bad);
        ASSERT_FALSE(IsStringASCII(view)) << start << "+" << len << " @" << bad;
        buffer[start + bad] = 'a';
      }
    }
  }
}

TEST(StringUtilTest, WriteIntoSizesForACTerminatedResult) {
  std::string s = "previous";
  char* p = WriteInto(&s, 6);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(5u, s.size());
  // The five letters fill the string and the NUL lands on p[5], its own terminator slot.
  std::strcpy(p, "model");
  EXPECT_EQ("model", s);

  std::string one = "x";
  ASSERT_NE(nullptr, WriteInto(&one, 1));
  EXPECT_EQ("", one);
}

// Subtracting 1 from a length of 0 would wrap to the largest size_t, so refusal must come before
// any resize.
TEST(StringUtilTest, WriteIntoRefusesSizesThatWouldWrapAround) {
  std::string s = "kept";
  struct Case {
    const char* name;
    size_t length_with_null;
  };
  const Case kCases[] = {
      {"no room for the NUL", 0},
      {"the largest size", static_cast<size_t>(-1)},
      {"one past what a string can hold", s.max_size() + 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nullptr, WriteInto(&s, c.length_with_null));
    EXPECT_EQ("kept", s);
  }
}

TEST(StringUtilTest, StrlcpyAlwaysTerminatesAndReportsTheSourceLength) {
  struct Case {
    const char* src;
    size_t dst_size;
    const char* copied;
  };
  const Case kCases[] = {
      {"hello", 10, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
      {"hello", 1, ""},       {"", 4, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.src << " into " << c.dst_size);
    char dst[16];
    std::memset(dst, 'Z', sizeof(dst));
    EXPECT_EQ(std::strlen(c.src), strlcpy(dst, c.src, c.dst_size));
    EXPECT_STREQ(c.copied, dst);
    // Stays in bounds because the largest dst_size in the table is 10 and dst has 16 bytes.
    EXPECT_EQ('Z', dst[c.dst_size]);  // nothing written past dst_size
  }
  char untouched = 'Z';
  EXPECT_EQ(3u, strlcpy(&untouched, "abc", 0));
  EXPECT_EQ('Z', untouched);
}

// Two backslashes in these literals are one in the pattern, so four make an escaped backslash that
// matches the single one in the text. Since '?' may match nothing, "ac" fits "a?c", but "abbc" has
// one character too many.
TEST(StringUtilTest, MatchPatternGlobs) {
  struct Case {
    const char* eval;
    const char* pattern;
    bool match;
  };
  const Case kCases[] = {
      {"anything at all", "*", true},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"", "a", false},
      {"abc", "a?c", true},
      {"ac", "a?c", true},
      {"abbc", "a?c", false},
      {"abc", "abc", true},
      {"abd", "abc", false},
      {"ab", "abc", false},
      {"a*c", "a\\*c", true},
      {"abc", "a\\*c", false},
      {"a?c", "a\\?c", true},
      {"a\\c", "a\\\\c", true},
      {"Cast.Sender.Video", "Cast.*.Video", true},
      {"Cast.Sender.Audio", "Cast.*.Video", false},
      {"disabled-by-default-cast", "disabled-by-default-*", true},
      {"abcdef", "*def", true},
      {"abcdef", "abc*", true},
      {"abcdef", "a*c*f", true},
      {"abcdef", "a*x*f", false},
      {"ab", "a**?*", true},
      {"\xc3\xa9t\xc3\xa9", "?t?", true},  // one code point per '?'
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9*", true},
      {"\xff", "\xff", false},  // undecodable bytes never match
      {"a\xff", "a?", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.eval << "\" vs \"" << c.pattern
                                    << '"');
    EXPECT_EQ(c.match, MatchPattern(c.eval, c.pattern));
  }
}

TEST(StringUtilTest, MatchPatternGivesUpBeyondSixteenLevels) {
  // Each "*x" segment descends one level; sixteen still match, seventeen
  // exceed the limit.
  std::string pattern16, pattern17, text(20, 'x');
  for (int i = 0; i < 16; ++i) pattern16 += "*x";
  pattern17 = pattern16 + "*x";
  EXPECT_TRUE(MatchPattern(text, pattern16));
  // Seventeen x's would fit in the 20-character text, so the failure comes from the depth limit,
  // not from too little text.
  EXPECT_FALSE(MatchPattern(text, pattern17));
}

TEST(StringUtilTest, JoinString) {
  EXPECT_EQ("", JoinString({}, ','));
  EXPECT_EQ("a", JoinString({"a"}, ','));
  // An empty part still gets its separators, hence two commas in a row.
  EXPECT_EQ("a,,b", JoinString({"a", "", "b"}, ','));
}

}  // namespace
}  // namespace base
