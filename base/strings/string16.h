#ifndef BASE_STRINGS_STRING16_H_
#define BASE_STRINGS_STRING16_H_

#include <string>

namespace base {

// UTF-16 code units. The standard char16_t traits compare units as unsigned
// 16-bit values, which is the order the runtime relies on.
typedef char16_t char16;
typedef std::u16string string16;

}  // namespace base

#endif  // BASE_STRINGS_STRING16_H_
