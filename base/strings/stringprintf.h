#ifndef BASE_STRINGS_STRINGPRINTF_H_
#define BASE_STRINGS_STRINGPRINTF_H_

#include <cstdarg>
#include <string>

namespace base {

// C printf formatting into a new string.
std::string StringPrintf(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Same, replacing *dst; returns *dst.
const std::string& SStringPrintf(std::string* dst, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Same, appending to *dst.
void StringAppendF(std::string* dst, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The one worker behind the others. Results under 1,024 bytes never touch
// the heap; a result that would need more than 32 MiB, or a format error,
// appends nothing. errno is left as the caller had it.
void StringAppendV(std::string* dst, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));

}  // namespace base

#endif  // BASE_STRINGS_STRINGPRINTF_H_
