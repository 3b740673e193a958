/*
 * Turns integers and doubles into decimal text, text into an int, and bytes into hex. The number
 * formatters build their text in fixed local buffers and then copy it into a string. For doubles
 * the standard library supplies the shortest digits, and only the layout is decided here.
 */
#include "base/strings/string_number_conversions.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace base {
namespace {

template <typename INT>
std::string IntToStringT(INT value) {
  typedef std::make_unsigned_t<INT> UINT;
  // Enough for every digit plus the sign; built from the end backwards.
  char buf[3 * sizeof(INT) + 1];
  // Digits come out lowest first, so filling runs backwards from here. A 4-byte int has 13
  // characters of room, and -2147483648 needs 11.
  char* end = buf + sizeof(buf);
  char* p = end;
  const bool is_negative = value < 0;
  // Negating in unsigned arithmetic keeps the most negative value exact.
  UINT res = is_negative ? static_cast<UINT>(0) - static_cast<UINT>(value)
                         : static_cast<UINT>(value);
  // Testing after the first digit makes zero print as "0" instead of nothing.
  do {
    *--p = static_cast<char>('0' + res % 10);
    res /= 10;
  } while (res != 0);
  if (is_negative) *--p = '-';
  return std::string(p, end);
}

}  // namespace

std::string IntToString(int value) { return IntToStringT(value); }

std::string Int64ToString(int64_t value) { return IntToStringT(value); }

namespace internal {

char* g_fmt(char* buffer, double value) {
  char* b = buffer;
  // The sign bit, unlike value < 0, also catches negative zero and negative NaN.
  if (std::signbit(value)) *b++ = '-';
  if (std::isnan(value)) {
    std::strcpy(b, "NaN");
    return buffer;
  }
  if (std::isinf(value)) {
    std::strcpy(b, "Infinity");
    return buffer;
  }
  value = std::fabs(value);

  // Shortest round-trip digits and the decimal point position (the number
  // is 0.DIGITS x 10^decpt).
  char digits[32];
  int ndigits = 1;
  int decpt = 1;
  if (value == 0) {
    digits[0] = '0';
  } else {
    char sci[40];
    // With no precision given, to_chars yields the shortest round-trip digits: 123.25 becomes
    // 1.2325e+02, hence digits 12325 and decpt 3.
    std::to_chars_result r = std::to_chars(sci, sci + sizeof(sci), value,
                                           std::chars_format::scientific);
    const char* e = static_cast<const char*>(std::memchr(sci, 'e', r.ptr - sci));
    ndigits = 0;
    for (const char* p = sci; p != e; ++p)
      if (*p != '.') digits[ndigits++] = *p;
    int exponent = 0;
    // from_chars accepts a minus but rejects a plus, so only the plus is skipped.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exponent);
    decpt = exponent + 1;
  }

  // 1e6 has one digit and decpt 7, above 6, so it takes an exponent; 100000 has decpt 6 and stays
  // plain. 0.0001 has decpt -3 and stays plain, while 1e-5 has -4.
  if (decpt <= -4 || decpt > ndigits + 5) {
    *b++ = digits[0];
    if (ndigits > 1) {
      *b++ = '.';
      std::memcpy(b, digits + 1, ndigits - 1);
      b += ndigits - 1;
    }
    *b++ = 'e';
    int exp10 = decpt - 1;
    if (exp10 < 0) {
      *b++ = '-';
      exp10 = -exp10;
    } else {
      *b++ = '+';
    }
    if (exp10 < 10) *b++ = '0';
    b = std::to_chars(b, b + 4, exp10).ptr;
  } else if (decpt <= 0) {
    *b++ = '.';
    for (; decpt < 0; ++decpt) *b++ = '0';
    std::memcpy(b, digits, ndigits);
    b += ndigits;
  } else {
    for (int i = 0; i < ndigits; ++i) {
      if (i == decpt) *b++ = '.';
      *b++ = digits[i];
    }
    // Digits ran out before the point: 100000 is digit 1 followed by five zeros.
    for (int i = ndigits; i < decpt; ++i) *b++ = '0';
  }
  *b = '\0';
  return buffer;
}

}  // namespace internal

std::string DoubleToString(double value) {
  // The longest text has a sign, 17 digits, a point and an exponent such as e-308: 24 characters
  // plus the terminator.
  char buffer[32];
  internal::g_fmt(buffer, value);
  return std::string(buffer);
}

bool StringToInt(const StringPiece& input, int* output) {
  const char* p = input.data();
  const char* end = p + input.size();
  bool valid = true;

  while (p != end && std::isspace(static_cast<unsigned char>(*p))) {
    valid = false;
    ++p;
  }
  *output = 0;
  if (p == end) return false;

  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  if (p == end) return false;

  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  int value = 0;
  for (; p != end; ++p) {
    const char c = *p;
    if (c < '0' || c > '9') {
      *output = value;
      return false;
    }
    const int digit = c - '0';
    if (negative) {
      // The limit is tested before multiplying because signed overflow is undefined. Negatives
      // accumulate downwards since kMin has no positive counterpart: at -214748364 a digit 8 still
      // fits, a 9 clamps.
      if (value < kMin / 10 || (value == kMin / 10 && digit > -(kMin % 10))) {
        *output = kMin;
        return false;
      }
      value = value * 10 - digit;
    } else {
      if (value > kMax / 10 || (value == kMax / 10 && digit > kMax % 10)) {
        *output = kMax;
        return false;
      }
      value = value * 10 + digit;
    }
  }
  *output = value;
  return valid;
}

std::string HexEncode(const void* bytes, size_t size) {
  static const char kHexChars[] = "0123456789ABCDEF";
  std::string ret(size * 2, '\0');
  const auto* in = static_cast<const unsigned char*>(bytes);
  // 0xAB gives 'A' then 'B'. With size 0 the pointer is never read, so it may be null.
  for (size_t i = 0; i < size; ++i) {
    ret[i * 2] = kHexChars[in[i] >> 4];
    ret[i * 2 + 1] = kHexChars[in[i] & 0xF];
  }
  return ret;
}

}  // namespace base
