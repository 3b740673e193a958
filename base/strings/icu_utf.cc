#include "base/strings/icu_utf.h"

namespace base_icu {
namespace {

bool IsTrail(uint8_t b) { return (b & 0xC0) == 0x80; }

// Number of trail bytes a lead byte announces (0xC0-0xDF: 1, 0xE0-0xEF: 2,
// 0xF0-0xF7: 3, 0xF8-0xFB: 4, 0xFC-0xFD: 5).
int TrailCount(UChar32 lead) {
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

template <typename Index>
UChar32 NextCharSafeBody(const uint8_t* s, Index* pi, Index length,
                         UChar32 c) {
  Index i = *pi;
  const int count = TrailCount(c);
  // Smallest value that needs 1, 2 or 3 trail bytes; anything below is an
  // overlong form.
  static constexpr UChar32 kMinLegal[4] = {0, 0x80, 0x800, 0x10000};

  bool ok = false;
  if (count <= 3 && length - i >= count) {
    UChar32 value = c & ((1 << (6 - count)) - 1);
    ok = true;
    for (int k = 0; k < count; ++k) {
      const uint8_t trail = s[i + k];
      if (!IsTrail(trail)) {
        ok = false;
        break;
      }
      value = (value << 6) | (trail & 0x3F);
    }
    if (ok && (value < kMinLegal[count] || value > 0x10FFFF ||
               (value >= 0xD800 && value <= 0xDFFF))) {
      ok = false;
    }
    if (ok) {
      *pi = i + count;
      return value;
    }
  }
  // An error consumes the trail bytes that follow the lead, at most as many
  // as it announced, and never beyond the end of the input.
  for (int k = 0; k < count && i < length && IsTrail(s[i]); ++k) ++i;
  *pi = i;
  return CBU_SENTINEL;
}

}  // namespace

UChar32 utf8_nextCharSafeBody(const uint8_t* s, int32_t* pi, int32_t length,
                              UChar32 c, int /*strict*/) {
  return NextCharSafeBody<int32_t>(s, pi, length, c);
}

UChar32 utf8_nextCharSafeBody(const uint8_t* s, int64_t* pi, int64_t length,
                              UChar32 c, int /*strict*/) {
  return NextCharSafeBody<int64_t>(s, pi, length, c);
}

}  // namespace base_icu
