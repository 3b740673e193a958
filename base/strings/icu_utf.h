#ifndef BASE_STRINGS_ICU_UTF_H_
#define BASE_STRINGS_ICU_UTF_H_

#include <cstdint>

namespace base_icu {

typedef int32_t UChar32;

// The value returned for a sequence that does not decode.
constexpr UChar32 CBU_SENTINEL = -1;

// Decodes the rest of a multi-byte UTF-8 sequence whose lead byte `c` was
// already read; *pi is the index just after the lead byte and moves past the
// bytes consumed. Returns the code point, or CBU_SENTINEL for a sequence
// that is malformed, overlong, a surrogate, above U+10FFFF or cut off by
// `length`. Every caller passes strict = -1.
UChar32 utf8_nextCharSafeBody(const uint8_t* s, int32_t* pi, int32_t length,
                              UChar32 c, int strict);

// Same step with a 64-bit index, for inputs longer than 2^31 bytes.
UChar32 utf8_nextCharSafeBody(const uint8_t* s, int64_t* pi, int64_t length,
                              UChar32 c, int strict);

// Reads one code point starting at s[*pi] and advances *pi past it: bytes
// below 0x80 are themselves, 0xC0-0xFD lead a multi-byte sequence, anything
// else is CBU_SENTINEL.
inline UChar32 Utf8Next(const uint8_t* s, int64_t* pi, int64_t length) {
  UChar32 c = s[(*pi)++];
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xFD)
    return utf8_nextCharSafeBody(s, pi, length, c, -1);
  return CBU_SENTINEL;
}

}  // namespace base_icu

#endif  // BASE_STRINGS_ICU_UTF_H_
