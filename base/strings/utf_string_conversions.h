#ifndef BASE_STRINGS_UTF_STRING_CONVERSIONS_H_
#define BASE_STRINGS_UTF_STRING_CONVERSIONS_H_

#include "base/strings/string16.h"
#include "base/strings/string_piece.h"

namespace base {

// UTF-8 to UTF-16. Every invalid or malformed sequence becomes U+FFFD, so
// the result is always well-formed.
string16 UTF8ToUTF16(const StringPiece& utf8);

}  // namespace base

#endif  // BASE_STRINGS_UTF_STRING_CONVERSIONS_H_
