/*
 * Converts UTF-8 to JSON string text one code point at a time. EscapeJSONString decodes a code
 * point, swaps an invalid one for U+FFFD and offers it to EscapeSpecialCodePoint; if that
 * declines, the code point is appended as it is.
 */
#include "base/json/string_escape.h"

#include <cstdint>

#include "base/strings/icu_utf.h"
#include "base/strings/stringprintf.h"
#include "base/strings/utf_string_conversion_utils.h"

namespace base {
namespace {

constexpr uint32_t kReplacementCodePoint = 0xFFFD;

// Appends the escape for code_point and returns true, or returns false when
// the code point is written as itself.
bool EscapeSpecialCodePoint(uint32_t code_point, std::string* dest) {
  switch (code_point) {
    case '\b': dest->append("\\b"); break;
    case '\f': dest->append("\\f"); break;
    case '\n': dest->append("\\n"); break;
    case '\r': dest->append("\\r"); break;
    case '\t': dest->append("\\t"); break;
    case '\\': dest->append("\\\\"); break;
    case '"': dest->append("\\\""); break;
    // Never let "</script>" appear in the output.
    case '<': dest->append("\\u003C"); break;
    default:
      if (code_point < 32) {
        StringAppendF(dest, "\\u%04X", code_point);
        break;
      }
      return false;
  }
  return true;
}

}  // namespace

bool EscapeJSONString(const StringPiece& str, bool put_in_quotes,
                      std::string* dest) {
  if (put_in_quotes) dest->push_back('"');

  bool did_replacement = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(str.data());
  const int64_t length = static_cast<int64_t>(str.size());
  // Utf8Next moves i past the bytes it consumes, so the loop has no increment of its own. The
  // length ends it, not a zero byte.
  for (int64_t i = 0; i < length;) {
    uint32_t code_point =
        static_cast<uint32_t>(base_icu::Utf8Next(bytes, &i, length));
    if (!IsValidCodepoint(code_point)) {
      code_point = kReplacementCodePoint;
      did_replacement = true;
    }
    if (EscapeSpecialCodePoint(code_point, dest)) continue;
    WriteUnicodeCharacter(code_point, dest);
  }

  if (put_in_quotes) dest->push_back('"');
  return !did_replacement;
}

}  // namespace base
