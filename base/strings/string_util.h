#ifndef BASE_STRINGS_STRING_UTIL_H_
#define BASE_STRINGS_STRING_UTIL_H_

#include <cstddef>
#include <string>
#include <vector>

#include "base/strings/string_piece.h"

namespace base {

// The six ASCII whitespace characters: tab, line feed, vertical tab, form
// feed, carriage return, space.
extern const char kWhitespaceASCII[];

enum TrimPositions {
  TRIM_NONE = 0,
  TRIM_LEADING = 1 << 0,
  TRIM_TRAILING = 1 << 1,
  TRIM_ALL = TRIM_LEADING | TRIM_TRAILING,
};

// The view without leading and/or trailing bytes from trim_chars.
StringPiece TrimString(StringPiece input, StringPiece trim_chars,
                       TrimPositions positions);

// *output = input without ASCII whitespace at the requested ends. Returns the
// ends that actually lost characters. An input of whitespace only empties
// *output and returns `positions` (TRIM_NONE for an empty input).
TrimPositions TrimWhitespace(const std::string& input, TrimPositions positions,
                             std::string* output);

// True when no byte has its top bit set; an empty view is ASCII.
bool IsStringASCII(StringPiece str);

// Makes room for a C function that writes a NUL-terminated result of at most
// length_with_null bytes: sizes *str to length_with_null - 1 characters and
// returns a pointer to them. Refuses (returns null, *str untouched) when
// length_with_null is 0 or larger than a string can hold, instead of
// wrapping the size around.
char* WriteInto(std::string* str, size_t length_with_null);

// Copies at most dst_size - 1 bytes and always terminates when dst_size > 0.
// Returns strlen(src), so a result >= dst_size means the copy was cut.
size_t strlcpy(char* dst, const char* src, size_t dst_size);

// Glob match of the whole of `eval` against `pattern`: '*' matches any run
// of characters, '?' one character or none, '\' makes the next pattern
// character literal. Characters are UTF-8 code points; an undecodable one
// never matches. Patterns that nest deeper than 16 wildcards fail.
bool MatchPattern(StringPiece eval, StringPiece pattern);

// The parts joined with the separator; no parts give an empty string.
std::string JoinString(const std::vector<std::string>& parts, char separator);

}  // namespace base

#endif  // BASE_STRINGS_STRING_UTIL_H_
