/*
 * Runs the three splitters over tables of inputs and expected pieces, comparing whole vectors so
 * that count, order and content all matter. Empty pieces get the closest attention: they are kept,
 * dropped or collapsed to no result depending on the function and its options.
 */
#include "base/strings/string_split.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

typedef std::vector<std::string> Strings;

TEST(StringSplitTest, SplitStringTrimsAndKeepsEmptyPieces) {
  struct Case {
    const char* input;
    Strings pieces;
  };
  // A lone "," has two empty pieces and keeps them, while blank input has a single empty piece and
  // ends up with none.
  const Case kCases[] = {
      {"", {}},
      {" \t ", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {",a,", {"", "a", ""}},
      {",", {"", ""}},
      {" a , b\t,c ", {"a", "b", "c"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.input << '"');
    // Starts non-empty to show that old content is removed.
    Strings out = {"stale"};
    SplitString(c.input, ',', &out);
    EXPECT_EQ(c.pieces, out);
  }
}

TEST(StringSplitTest, SplitStringPieceHonoursBothEnums) {
  struct Case {
    const char* input;
    const char* separators;
    WhitespaceHandling whitespace;
    SplitResult result;
    Strings pieces;
  };
  // The rows with "a, ,c" differ only in trimming: the middle " " survives as it is, but is
  // dropped once trimmed to nothing.
  const Case kCases[] = {
      {"", ",", KEEP_WHITESPACE, SPLIT_WANT_ALL, {}},
      {"a, b,,c", ",", KEEP_WHITESPACE, SPLIT_WANT_ALL, {"a", " b", "", "c"}},
      {"a, b,,c", ",", TRIM_WHITESPACE, SPLIT_WANT_ALL, {"a", "b", "", "c"}},
      {"a, b,,c", ",", TRIM_WHITESPACE, SPLIT_WANT_NONEMPTY, {"a", "b", "c"}},
      {"a, ,c", ",", KEEP_WHITESPACE, SPLIT_WANT_NONEMPTY, {"a", " ", "c"}},
      {"a, ,c", ",", TRIM_WHITESPACE, SPLIT_WANT_NONEMPTY, {"a", "c"}},
      {"a=1;b=2,c", ",;", KEEP_WHITESPACE, SPLIT_WANT_ALL, {"a=1", "b=2", "c"}},
      {",", ",", KEEP_WHITESPACE, SPLIT_WANT_ALL, {"", ""}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.input << "\" on \""
                                    << c.separators << '"');
    Strings out;
    for (StringPiece p :
         SplitStringPiece(c.input, c.separators, c.whitespace, c.result))
      out.push_back(p.as_string());
    EXPECT_EQ(c.pieces, out);
  }
}

TEST(StringSplitTest, KeyValuePairs) {
  typedef StringPairs P;
  struct Case {
    const char* line;
    P pairs;
    bool success;
  };
  // The last row shows that only the outer ends of a pair are trimmed: the spaces beside '=' stay
  // in the key and the value.
  const Case kCases[] = {
      {"", {}, true},
      {"a=1,b=2", {{"a", "1"}, {"b", "2"}}, true},
      {"a=1,b=,c", {{"a", "1"}, {"b", ""}, {"", ""}}, false},
      {"a==1", {{"a", "1"}}, true},
      {"a=1=2", {{"a", "1=2"}}, true},
      {"a=1,,b=2", {{"a", "1"}, {"b", "2"}}, true},
      {" a = 1 ", {{"a ", " 1"}}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    // The stale pair must be gone even for an empty line, which succeeds with no pairs.
    P out = {{"stale", "x"}};
    EXPECT_EQ(c.success, SplitStringIntoKeyValuePairs(c.line, '=', ',', &out));
    EXPECT_EQ(c.pairs, out);
  }
}

}  // namespace
}  // namespace base
