#ifndef BASE_FILES_FILE_UTIL_H_
#define BASE_FILES_FILE_UTIL_H_

#include <cstddef>

namespace base {

// Reads exactly `bytes` bytes, repeating reads interrupted by signals.
// False on end of file or another error before that.
bool ReadFromFD(int fd, char* buffer, size_t bytes);

}  // namespace base

#endif  // BASE_FILES_FILE_UTIL_H_
