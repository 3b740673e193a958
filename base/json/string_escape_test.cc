/*
 * Runs a table of inputs through EscapeJSONString with and without quotes, comparing the text in
 * both forms and the validity result in the unquoted one.
 */
#include "base/json/string_escape.h"

#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(StringEscapeTest, EscapesSpecialAndControlCharacters) {
  struct Case {
    std::string input;
    const char* escaped;
    bool valid;
  };
  // The last three inputs are bad UTF-8: a stray 0xFF byte, an encoded surrogate and a three-byte
  // sequence cut short. Each must give a single U+FFFD.
  const Case kCases[] = {
      {"plain", "plain", true},
      {"a<b", "a\\u003Cb", true},
      {"</script>", "\\u003C/script>", true},
      {"\t", "\\t", true},
      {"\b\f\n\r", "\\b\\f\\n\\r", true},
      {"\\\"", "\\\\\\\"", true},
      {std::string("\x01\x1f\x00", 3), "\\u0001\\u001F\\u0000", true},
      {"\x7f", "\x7f", true},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80", true},
      {"a\xff" "b", "a\xef\xbf\xbd" "b", false},
      {"\xed\xa0\x80", "\xef\xbf\xbd", false},
      {"\xe2\x82", "\xef\xbf\xbd", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.escaped);
    // The prefix shows that output is appended and earlier contents are kept.
    std::string out = "prefix:";
    EXPECT_EQ(c.valid, EscapeJSONString(c.input, false, &out));
    EXPECT_EQ(std::string("prefix:") + c.escaped, out);
    std::string quoted;
    EscapeJSONString(c.input, true, &quoted);
    EXPECT_EQ(std::string("\"") + c.escaped + "\"", quoted);
  }
}

}  // namespace
}  // namespace base
