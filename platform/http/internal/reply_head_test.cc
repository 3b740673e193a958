/*
 * Drives ReplyHead with literal lines and checks how each head ends and what it leaves behind. A
 * table covers single heads and one interim-then-final sequence, each on a fresh object. Two
 * further tests cover state that builds up over lines: the redirect target, and the byte count of
 * a head that never ends. Feed() supplies the line breaks, so the table holds bare text and an
 * empty string stands for the blank line.
 */
#include "platform/http/internal/reply_head.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::http::internal {
namespace {

using Line = ReplyHead::Line;

// Feeds `lines` and returns what the last one ended with.
Line Feed(ReplyHead& head, const std::vector<std::string>& lines) {
  Line last = Line::kMore;
  // Results before the last are discarded: an interim end inside a sequence goes unchecked, and an
  // empty list gives kMore.
  for (const std::string& line : lines) last = head.addLine(line + "\r\n");
  return last;
}

TEST(ReplyHeadTest, ReadsStatusFieldsAndContentType) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    Line end;
    int64_t status;
    std::map<std::string, std::string> headers;
    std::optional<std::string> mime;
  } cases[] = {
      {"plain reply", {"HTTP/1.1 200 OK", "Content-Type: Text/HTML; charset=utf-8", ""},
       Line::kFinal, 200, {{"Content-Type", "Text/HTML; charset=utf-8"}}, "text/html"},
      {"repeated field joined under the first spelling",
       {"HTTP/1.1 200 OK", "Set-Thing: a", "set-thing: b", "SET-THING:c", ""}, Line::kFinal, 200,
       {{"Set-Thing", "a, b, c"}}, std::nullopt},
      {"folded continuation lines",
       {"HTTP/1.1 200 OK", "X-Long: one", " two", "\tthree", "   ", ""}, Line::kFinal, 200,
       {{"X-Long", "one two three"}}, std::nullopt},
      {"a continuation before any field is dropped", {"HTTP/1.1 204 No", " orphan", ""},
       Line::kFinal, 204, {}, std::nullopt},
      {"lines without a name or colon are dropped",
       {"HTTP/1.1 200 OK", ": nameless", "no colon here", "A:1", ""}, Line::kFinal, 200,
       {{"A", "1"}}, std::nullopt},
      {"empty content type gives no MIME type", {"HTTP/1.1 200 OK", "Content-Type: ;x=y", ""},
       Line::kFinal, 200, {{"Content-Type", ";x=y"}}, std::nullopt},
      {"interim head", {"HTTP/1.1 100 Continue", ""}, Line::kInterim, 100, {}, std::nullopt},
      {"redirect", {"HTTP/1.1 307 Moved", "Location: /there", ""}, Line::kRedirect, 307,
       {{"Location", "/there"}}, std::nullopt},
      {"3xx without a Location is final", {"HTTP/1.1 304 Not Modified", ""}, Line::kFinal, 304,
       {}, std::nullopt},
      {"3xx with an empty Location is final", {"HTTP/1.1 302 Found", "Location:", ""},
       Line::kFinal, 302, {{"Location", ""}}, std::nullopt},
      {"status of four digits is no status", {"HTTP/1.1 2000 Big", ""}, Line::kFinal, 0, {},
       std::nullopt},
      {"status that is no number", {"HTTP/1.1 OK", ""}, Line::kFinal, 0, {}, std::nullopt},
      {"status below 100 is no status", {"HTTP/1.1 050 Odd", ""}, Line::kFinal, 0, {},
       std::nullopt},
      {"status line without a space", {"HTTP/1.1", ""}, Line::kFinal, 0, {}, std::nullopt},
      {"HTTP/2 status without a reason", {"HTTP/2 201", ""}, Line::kFinal, 201, {},
       std::nullopt},
      {"a new status line starts a new head",
       {"HTTP/1.1 100 Continue", "X: old", "", "HTTP/1.1 200 OK", ""}, Line::kFinal, 200, {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyHead head;
    EXPECT_EQ(Feed(head, c.lines), c.end);
    EXPECT_EQ(head.status(), c.status);
    // Read even after interim and redirect ends; it copies whatever the head has stored, which is
    // why the redirect row expects its Location among the headers.
    URLResponse response = head.response();
    EXPECT_EQ(response.headers, c.headers);
    EXPECT_EQ(response.mimeType, c.mime);
  }
}

TEST(ReplyHeadTest, TheFirstNonEmptyLocationIsTheTarget) {
  ReplyHead head;
  EXPECT_EQ(Feed(head, {"HTTP/1.1 302 Found", "Location:", "Location: /first", "location: /second",
                        ""}),
            Line::kRedirect);
  // The three values join in the header map as ", /first, /second", so the target has to be kept
  // apart from it.
  EXPECT_EQ(head.location(), "/first");
  // The next head forgets it.
  EXPECT_EQ(Feed(head, {"HTTP/1.1 200 OK", ""}), Line::kFinal);
  EXPECT_FALSE(head.location());
}

TEST(ReplyHeadTest, AnEndlessHeadIsRefused) {
  ReplyHead head;
  head.addLine("HTTP/1.1 200 OK\r\n");
  const std::string field = "X-Fill: " + std::string(1000, 'a') + "\r\n";
  Line last = Line::kMore;
  int lines = 0;
  // The cap of 10,000 lines makes a limit that never triggers fail the test instead of looping
  // forever.
  while (last == Line::kMore && lines < 10'000) {
    last = head.addLine(lines % 2 ? field : " " + field);  // folded and repeated alike
    ++lines;
  }
  EXPECT_EQ(last, Line::kTooLarge);
  // The limit counts lines without their breaks, 1009 bytes folded and 1008 plain, after 15 for
  // the status line: the 260th field line brings the total to 262225, over 262144. The left side
  // is then 260 * 1010 = 262600; two fields of slack absorb the line breaks and the overshoot.
  EXPECT_LE(static_cast<size_t>(lines) * field.size(), ReplyHead::kMaxHeadBytes + 2 * field.size());
}

}  // namespace
}  // namespace platform::http::internal
