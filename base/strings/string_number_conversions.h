#ifndef BASE_STRINGS_STRING_NUMBER_CONVERSIONS_H_
#define BASE_STRINGS_STRING_NUMBER_CONVERSIONS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/strings/string_piece.h"

namespace base {

// Decimal text: "-" for negatives, no leading zeros, "0" for zero. The most
// negative value is printed correctly.
std::string IntToString(int value);
std::string Int64ToString(int64_t value);

// The shortest text that reads back as the same double, laid out compactly:
// no zero before the point (".5", "-.25"), exponents of at least two digits
// ("1e+21", "1e-07"), "Infinity" and "NaN" (with "-" when the sign bit is
// set, so negative zero is "-0"). JSON callers add the missing "0" and ".0".
std::string DoubleToString(double value);

// Strict decimal parse. *output always receives a value: the number, the
// value parsed so far, or the clamped limit on overflow. Returns true only
// for an optional sign followed by digits and nothing else; leading
// whitespace is skipped but makes the result false.
bool StringToInt(const StringPiece& input, int* output);

// Two upper-case hexadecimal digits per byte, high nibble first.
std::string HexEncode(const void* bytes, size_t size);

namespace internal {

// Writes the text DoubleToString returns into buffer, which must hold at
// least 32 bytes; returns buffer.
char* g_fmt(char* buffer, double value);

}  // namespace internal

}  // namespace base

#endif  // BASE_STRINGS_STRING_NUMBER_CONVERSIONS_H_
