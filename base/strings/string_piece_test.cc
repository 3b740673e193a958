/*
 * Checks the view functions at their edges: positions at or past the end, empty and null views,
 * empty sets, embedded NULs and bytes above 0x7F. Searches run from one table of cases, with an
 * enum choosing the function, while the other tests call theirs directly. The functions in
 * internal are called with explicit positions, so the default arguments of the view's members play
 * no part.
 */
#include "base/strings/string_piece.h"

#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

constexpr size_t npos = StringPiece::npos;

TEST(StringPieceTest, SearchesFollowTheirBoundaryRules) {
  // Selects which function the loop below calls for a case.
  enum Op { kFind, kRFind, kFirstOf, kFirstNotOf, kLastOf, kLastNotOf };
  struct Case {
    const char* name;
    Op op;
    // A C string, so a view in this table cannot contain a NUL.
    const char* view;
    const char* set;  // for kFind and kRFind the first character
    size_t pos;
    size_t expected;
  };
  // In "last_of bounded" the slashes stand at 3 and 7, and pos 6 hides the later one, so 3 is
  // expected. "first_of high bytes" needs the table index to be unsigned, and its two-byte set
  // makes sure that the table is used.
  const Case kCases[] = {
      {"find from start", kFind, "abcabc", "b", 0, 1},
      {"find from middle", kFind, "abcabc", "b", 2, 4},
      {"find at end", kFind, "abc", "c", 3, npos},
      {"find past end", kFind, "abc", "a", 10, npos},
      {"find in empty", kFind, "", "a", 0, npos},
      {"rfind whole", kRFind, "abcabc", "a", npos, 3},
      {"rfind bounded", kRFind, "abcabc", "a", 2, 0},
      {"rfind at pos", kRFind, "abcabc", "c", 5, 5},
      {"rfind empty", kRFind, "", "a", npos, npos},
      {"rfind missing", kRFind, "abc", "z", npos, npos},
      {"first_of one", kFirstOf, "a/b\\c", "/", 0, 1},
      {"first_of set", kFirstOf, "a/b\\c", "\\/", 2, 3},
      {"first_of empty set", kFirstOf, "abc", "", 0, npos},
      {"first_of empty view", kFirstOf, "", "abc", 0, npos},
      {"first_of high bytes", kFirstOf, "ab\xff", "\xfe\xff", 0, 2},
      {"first_not_of set", kFirstNotOf, "  \tx ", " \t", 0, 3},
      {"first_not_of one", kFirstNotOf, "aab", "a", 0, 2},
      {"first_not_of all", kFirstNotOf, "aaa", "ab", 0, npos},
      {"first_not_of empty set", kFirstNotOf, "abc", "", 2, 0},
      {"first_not_of empty view", kFirstNotOf, "", "a", 0, npos},
      {"last_of path", kLastOf, "dir/sub\\file.cc", "/\\", npos, 7},
      {"last_of one", kLastOf, "dir/sub/file.cc", "/", npos, 7},
      {"last_of bounded", kLastOf, "dir/sub/file.cc", "/", 6, 3},
      {"last_of none", kLastOf, "file.cc", "/\\", npos, npos},
      {"last_of empty set", kLastOf, "abc", "", npos, npos},
      {"last_not_of set", kLastNotOf, "x \t ", " \t", npos, 0},
      {"last_not_of empty set", kLastNotOf, "abc", "", 1, 1},
      {"last_not_of empty set past end", kLastNotOf, "abc", "", npos, 2},
      {"last_not_of all", kLastNotOf, "   ", " \t", npos, npos},
      {"last_not_of empty view", kLastNotOf, "", "", npos, npos},
  };
  for (const Case& c : kCases) {
    // Adds the case name to a failure message, which otherwise could not tell which row failed.
    SCOPED_TRACE(c.name);
    StringPiece view(c.view);
    StringPiece set(c.set);
    size_t got = 0;
    switch (c.op) {
      case kFind: got = internal::find(view, c.set[0], c.pos); break;
      case kRFind: got = internal::rfind(view, c.set[0], c.pos); break;
      case kFirstOf: got = internal::find_first_of(view, set, c.pos); break;
      case kFirstNotOf: got = internal::find_first_not_of(view, set, c.pos); break;
      case kLastOf: got = internal::find_last_of(view, set, c.pos); break;
      case kLastNotOf: got = internal::find_last_not_of(view, set, c.pos); break;
    }
    EXPECT_EQ(c.expected, got);
  }
}

TEST(StringPieceTest, SubstrClampsPositionAndLength) {
  StringPiece s("hello");
  EXPECT_EQ("ell", internal::substr(s, 1, 3));
  EXPECT_EQ("lo", internal::substr(s, 3, npos));
  EXPECT_EQ("", internal::substr(s, 5, 2));
  // A position past the end gives an empty view here, where std::string::substr would throw.
  EXPECT_EQ("", internal::substr(s, 99, 2));
  EXPECT_EQ("", internal::substr(StringPiece(), 0, npos));
}

TEST(StringPieceTest, EqualityNeedsSameLengthAndBytes) {
  // The left pointer is null and the right one is not; equality depends on length and content
  // alone.
  EXPECT_EQ(StringPiece(), StringPiece(""));
  // The length of 4 is spelled out on both sides, since construction from a bare literal would
  // stop at the NUL after "ab".
  EXPECT_EQ(StringPiece("ab\0c", 4), StringPiece(std::string("ab\0c", 4)));
  EXPECT_NE(StringPiece("ab"), StringPiece("abc"));
  EXPECT_NE(StringPiece("abd"), StringPiece("abc"));
}

TEST(StringPieceTest, CopyAndAppendHandleEmptyViews) {
  // The steps share this string, and each expectation builds on the one before, so their order
  // matters.
  std::string target = "old";
  internal::AppendToString(StringPiece(), &target);
  EXPECT_EQ("old", target);
  internal::AppendToString(StringPiece("er"), &target);
  EXPECT_EQ("older", target);
  internal::CopyToString(StringPiece("x"), &target);
  EXPECT_EQ("x", target);
  // Copying an empty view must still remove the old "x", while appending one above had to keep
  // "old".
  internal::CopyToString(StringPiece(), &target);
  EXPECT_EQ("", target);
}

TEST(StringPieceTest, StreamWritesExactlyTheViewBytes) {
  const char buffer[] = "file.cc:12";
  std::ostringstream out;
  // Takes 7 of the buffer's 10 characters, so output that ran on to the terminator would show
  // ":12".
  out << StringPiece(buffer, 7) << '|' << StringPiece() << '|'
      << StringPiece("a\0b", 3);
  // 7 bytes of "file.cc", 2 bars with nothing between them, and 3 bytes including the NUL make 12.
  EXPECT_EQ(std::string("file.cc||a\0b", 12), out.str());
}

}  // namespace
}  // namespace base
