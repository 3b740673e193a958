#ifndef BASE_STRINGS_UTF_STRING_CONVERSION_UTILS_H_
#define BASE_STRINGS_UTF_STRING_CONVERSION_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/strings/string16.h"

namespace base {

// A Unicode scalar value: below the surrogates, or U+E000 to U+10FFFF.
inline bool IsValidCodepoint(uint32_t code_point) {
  return code_point < 0xD800u ||
         (code_point >= 0xE000u && code_point <= 0x10FFFFu);
}

// Decodes the UTF-8 sequence starting at src[*char_index]. On return
// *char_index is on the LAST byte consumed, so a loop adds one to move on.
// Returns true for a valid code point; a malformed sequence stores
// 0xFFFFFFFF and returns false.
bool ReadUnicodeCharacter(const char* src, int32_t src_len,
                          int32_t* char_index, uint32_t* code_point_out);

// Appends the UTF-8 form of code_point; returns the number of bytes written.
size_t WriteUnicodeCharacter(uint32_t code_point, std::string* output);

// Appends one UTF-16 unit, or a surrogate pair above U+FFFF; returns 1 or 2.
size_t WriteUnicodeCharacter(uint32_t code_point, string16* output);

}  // namespace base

#endif  // BASE_STRINGS_UTF_STRING_CONVERSION_UTILS_H_
