#include "base/strings/utf_string_conversions.h"

#include "base/strings/icu_utf.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversion_utils.h"

namespace base {

string16 UTF8ToUTF16(const StringPiece& utf8) {
  string16 out;
  if (IsStringASCII(utf8)) {
    out.assign(utf8.begin(), utf8.end());
    return out;
  }
  const auto* src = reinterpret_cast<const uint8_t*>(utf8.data());
  const int64_t len = static_cast<int64_t>(utf8.size());
  // An ASCII start suggests mostly one byte per unit; otherwise expect about
  // two bytes per unit.
  out.reserve(static_cast<unsigned char>(utf8[0]) < 0x80 ? utf8.size()
                                                         : utf8.size() / 2);
  for (int64_t i = 0; i < len;) {
    base_icu::UChar32 c = base_icu::Utf8Next(src, &i, len);
    uint32_t code_point = static_cast<uint32_t>(c);
    if (!IsValidCodepoint(code_point)) code_point = 0xFFFD;
    WriteUnicodeCharacter(code_point, &out);
  }
  return out;
}

}  // namespace base
