/*
 * Offers string helpers: trimming, an ASCII test, raw buffer writing, bounded copying, wildcard
 * matching and joining. Trimming rests on the view searches and their npos results. The matcher is
 * recursive: equal characters are consumed first, then each wildcard tries its choices on the
 * remaining text, with a depth limit to bound the recursion.
 */
#include "base/strings/string_util.h"

#include <cstdint>
#include <cstring>

#include "base/strings/icu_utf.h"

namespace base {

const char kWhitespaceASCII[] = "\t\n\v\f\r ";

StringPiece TrimString(StringPiece input, StringPiece trim_chars,
                       TrimPositions positions) {
  size_t begin = (positions & TRIM_LEADING)
                     ? input.find_first_not_of(trim_chars)
                     : 0;
  if (begin == StringPiece::npos) return StringPiece();
  // If nothing but trimmed characters is found, npos + 1 wraps to 0, and the end <= begin test
  // below turns that into an empty view.
  size_t end = (positions & TRIM_TRAILING)
                   ? input.find_last_not_of(trim_chars) + 1
                   : input.size();
  if (end <= begin) return StringPiece();
  return input.substr(begin, end - begin);
}

TrimPositions TrimWhitespace(const std::string& input, TrimPositions positions,
                             std::string* output) {
  const StringPiece whitespace(kWhitespaceASCII);
  const StringPiece in(input);
  const size_t last_char = input.empty() ? 0 : input.size() - 1;
  const size_t first_good = (positions & TRIM_LEADING)
                                ? in.find_first_not_of(whitespace)
                                : 0;
  const size_t last_good = (positions & TRIM_TRAILING)
                               ? in.find_last_not_of(whitespace)
                               : last_char;

  if (input.empty() || first_good == StringPiece::npos ||
      last_good == StringPiece::npos) {
    // Read before clear, because input and output may be the same string and would then look empty
    // afterwards.
    const bool input_was_empty = input.empty();
    output->clear();
    return input_was_empty ? TRIM_NONE : positions;
  }

  output->assign(input.data() + first_good, last_good - first_good + 1);
  // Uses only the saved indexes, as assign may have changed input. For " a " they are first 1,
  // last 1 and last_char 2, so both ends are reported as trimmed.
  return static_cast<TrimPositions>(
      (first_good == 0 ? TRIM_NONE : TRIM_LEADING) |
      (last_good == last_char ? TRIM_NONE : TRIM_TRAILING));
}

bool IsStringASCII(StringPiece str) {
  // ASCII bytes have the top bit clear, so one mask tests eight bytes at once, in either byte
  // order.
  constexpr uint64_t kNonAsciiMask = 0x8080808080808080ull;
  const char* p = str.data();
  const char* end = p + str.size();
  // Bytes one at a time up to an 8-byte boundary, then whole words, then
  // the tail.
  uint64_t all = 0;
  while (p != end && (reinterpret_cast<uintptr_t>(p) & 7) != 0)
    all |= static_cast<unsigned char>(*p++);
  if (all & 0x80) return false;
  uint64_t words = 0;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    words |= w;
    p += 8;
  }
  if (words & kNonAsciiMask) return false;
  while (p != end) all |= static_cast<unsigned char>(*p++);
  return (all & 0x80) == 0;
}

char* WriteInto(std::string* str, size_t length_with_null) {
  // 0 has no room for the NUL, and a length the string cannot hold would
  // throw from reserve: both are refused instead of resized to.
  if (length_with_null == 0 || length_with_null > str->max_size())
    return nullptr;
  str->reserve(length_with_null);
  // The string's own terminator serves as the last byte: a length of 6 gives size 5, leaving room
  // for five characters and the NUL.
  str->resize(length_with_null - 1);
  return str->data();
}

// src must be NUL-terminated. The result is the full length of src, so a value of dst_size or more
// means truncation: "hello" with dst_size 3 stores "he" and returns 3 + 2 = 5. With dst_size 0
// nothing is written.
size_t strlcpy(char* dst, const char* src, size_t dst_size) {
  for (size_t i = 0; i < dst_size; ++i) {
    if ((dst[i] = src[i]) == 0) return i;
  }
  if (dst_size != 0) dst[dst_size - 1] = 0;
  return dst_size + std::strlen(src + dst_size);
}

namespace {

constexpr int kMaxMatchDepth = 16;

// Reads one code point from [*p, end) and moves *p past it.
base_icu::UChar32 Next(const char** p, const char* end) {
  int64_t i = 0;
  base_icu::UChar32 c = base_icu::Utf8Next(
      reinterpret_cast<const uint8_t*>(*p), &i, end - *p);
  *p += i;
  return c;
}

bool IsWildcard(char c) { return c == '*' || c == '?'; }

// Consumes equal characters from both strings up to the first unescaped
// wildcard. A mismatch right after an escape puts the pattern back on the
// backslash, so the caller sees the escape again.
void EatSameChars(const char** pattern, const char* pattern_end,
                  const char** string, const char* string_end) {
  const char* escape = nullptr;
  while (*pattern != pattern_end && *string != string_end) {
    if (!escape && IsWildcard(**pattern)) return;
    if (!escape && **pattern == '\\') {
      escape = *pattern;
      Next(pattern, pattern_end);
      continue;
    }
    const char* pattern_next = *pattern;
    const char* string_next = *string;
    base_icu::UChar32 pattern_char = Next(&pattern_next, pattern_end);
    // A sentinel never counts as equal, not even to another sentinel.
    if (pattern_char != base_icu::CBU_SENTINEL &&
        pattern_char == Next(&string_next, string_end)) {
      *pattern = pattern_next;
      *string = string_next;
    } else {
      // Without this, pattern "\*" against "x" would stop at the '*', and the caller would take it
      // for a wildcard.
      if (escape) *pattern = escape;
      return;
    }
    escape = nullptr;
  }
}

void EatWildcards(const char** pattern, const char* end) {
  while (*pattern != end && IsWildcard(**pattern)) ++*pattern;
}

bool MatchPatternT(const char* eval, const char* eval_end,
                   const char* pattern, const char* pattern_end, int depth) {
  // Each '?' or run starting with '*' adds a level, so a match that needs more than 16 of them
  // nested is reported as false.
  if (depth > kMaxMatchDepth) return false;

  EatSameChars(&pattern, pattern_end, &eval, eval_end);

  // Leftover wildcards can match nothing, so "a" matches "a*?".
  if (eval == eval_end) {
    EatWildcards(&pattern, pattern_end);
    return pattern == pattern_end;
  }
  if (pattern == pattern_end) return false;

  const char* next_pattern = pattern + 1;
  if (*pattern == '?') {
    // '?' stands for zero or one code point; zero is tried first, then one.
    if (MatchPatternT(eval, eval_end, next_pattern, pattern_end, depth + 1))
      return true;
    const char* next_eval = eval;
    Next(&next_eval, eval_end);
    if (MatchPatternT(next_eval, eval_end, next_pattern, pattern_end,
                      depth + 1))
      return true;
  }

  if (*pattern == '*') {
    // Wildcards after a '*' add nothing, since '?' may match zero characters, so the run costs a
    // single level.
    EatWildcards(&next_pattern, pattern_end);
    for (; eval != eval_end; ++eval) {
      if (MatchPatternT(eval, eval_end, next_pattern, pattern_end, depth + 1))
        return true;
    }
    EatWildcards(&next_pattern, pattern_end);
    // Reached with the text used up: for "abc" and "a*" the tries on "bc" and "c" fail, and the
    // empty rest of the pattern makes this true.
    return next_pattern == pattern_end;
  }

  return false;
}

}  // namespace

// The pattern must cover the whole of eval, not just a part of it. Ends are passed as pointers, so
// neither view needs a terminator.
bool MatchPattern(StringPiece eval, StringPiece pattern) {
  return MatchPatternT(eval.data(), eval.data() + eval.size(), pattern.data(),
                       pattern.data() + pattern.size(), 0);
}

std::string JoinString(const std::vector<std::string>& parts, char separator) {
  std::string result;
  if (parts.empty()) return result;
  // The early return above keeps this from wrapping. For "a", "" and "b" it is 2 separators plus 2
  // characters, 4 in all, reserved once.
  size_t total = parts.size() - 1;
  for (const std::string& part : parts) total += part.size();
  result.reserve(total);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) result.push_back(separator);
    result.append(parts[i]);
  }
  return result;
}

}  // namespace base
