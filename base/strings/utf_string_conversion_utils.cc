/*
 * Converts between encoded text and single code points: one function decodes UTF-8, two overloads
 * append UTF-8 or UTF-16. The writers pick the length from the value's range alone and do not
 * reject surrogates or values above U+10FFFF, so callers validate first.
 */
#include "base/strings/utf_string_conversion_utils.h"

#include "base/strings/icu_utf.h"

namespace base {

bool ReadUnicodeCharacter(const char* src, int32_t src_len,
                          int32_t* char_index, uint32_t* code_point_out) {
  int64_t i = *char_index;
  base_icu::UChar32 code_point = base_icu::Utf8Next(
      reinterpret_cast<const uint8_t*>(src), &i, src_len);
  *code_point_out = static_cast<uint32_t>(code_point);
  *char_index = static_cast<int32_t>(i - 1);
  return IsValidCodepoint(*code_point_out);
}

size_t WriteUnicodeCharacter(uint32_t code_point, std::string* output) {
  if (code_point < 0x80) {
    output->push_back(static_cast<char>(code_point));
    return 1;
  }
  if (code_point < 0x800) {
    // The lead byte takes the bits above the low six: U+00E9 gives 0xC3, then 0xA9.
    output->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    output->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    return 2;
  }
  if (code_point < 0x10000) {
    output->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    output->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    output->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    return 3;
  }
  output->push_back(static_cast<char>(0xF0 | ((code_point >> 18) & 0x07)));
  output->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
  output->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
  output->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  return 4;
}

size_t WriteUnicodeCharacter(uint32_t code_point, string16* output) {
  if (code_point < 0x10000) {
    output->push_back(static_cast<char16>(code_point));
    return 1;
  }
  // 0xD7C0 is 0xD800 - (0x10000 >> 10), which folds in the 0x10000 offset: U+1F600 gives 0xD83D,
  // then 0xDE00.
  output->push_back(static_cast<char16>((code_point >> 10) + 0xD7C0));
  output->push_back(static_cast<char16>((code_point & 0x3FF) | 0xDC00));
  return 2;
}

}  // namespace base
