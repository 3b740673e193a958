/*
 * Exercises the printf-style helpers on both routes to a result, the stack buffer and the heap
 * retry, and checks what must survive a call: existing text when appending, and errno.
 */
#include "base/strings/stringprintf.h"

#include <cerrno>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(StringPrintfTest, FormatsLikePrintf) {
  EXPECT_EQ("", StringPrintf("%s", ""));
  EXPECT_EQ("1280x720", StringPrintf("%dx%d", 1280, 720));
  EXPECT_EQ("192.168.1.4:8009", StringPrintf("%s:%u", "192.168.1.4", 8009u));
  // The explicit length 3 keeps the embedded NUL, which the formatter must carry by count, not by
  // strlen.
  EXPECT_EQ(std::string("a\0b", 3), StringPrintf("a%cb", '\0'));
}

TEST(StringPrintfTest, ResultsAroundTheStackBufferSizeArriveWhole) {
  // 1,023 bytes fit the stack buffer with the terminator; 1,024 and more go
  // to the heap and must still arrive complete.
  for (size_t len : {1u, 1023u, 1024u, 1025u, 2047u, 2048u, 100000u}) {
    SCOPED_TRACE(len);
    const std::string body(len, 'q');
    std::string out = "<";
    StringAppendF(&out, "%s", body.c_str());
    EXPECT_EQ("<" + body, out);
  }
}

TEST(StringPrintfTest, SStringPrintfReplacesAndStringAppendFAppends) {
  std::string s = "old";
  EXPECT_EQ("new 7", SStringPrintf(&s, "new %d", 7));
  EXPECT_EQ("new 7", s);
  StringAppendF(&s, "+%s", "more");
  EXPECT_EQ("new 7+more", s);
}

TEST(StringPrintfTest, KeepsTheCallersErrno) {
  errno = EINTR;
  std::string s = StringPrintf("%d", 5);
  EXPECT_EQ(EINTR, errno);
  errno = ENOENT;
  // At 5,000 bytes this takes the heap route; the call above stayed on the stack.
  StringAppendF(&s, "%s", std::string(5000, 'x').c_str());
  EXPECT_EQ(ENOENT, errno);
}

TEST(StringPrintfTest, RefusesResultsAbove32MiB) {
  std::string s = "kept";
  StringAppendF(&s, "%*d", 33 * 1024 * 1024, 1);
  EXPECT_EQ("kept", s);
  // Just under the limit still works.
  StringAppendF(&s, "%*d", 32 * 1024 * 1024 - 1, 1);
  // With its terminator the result needs exactly 32 MiB, the largest size accepted; 4 counts
  // "kept".
  EXPECT_EQ(4u + 32 * 1024 * 1024 - 1, s.size());
}

}  // namespace
}  // namespace base
