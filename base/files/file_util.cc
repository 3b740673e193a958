/*
 * Fills a buffer from a descriptor, looping because one read may return fewer bytes than asked.
 */
#include "base/files/file_util.h"

#include <unistd.h>

#include <cerrno>

namespace base {

bool ReadFromFD(int fd, char* buffer, size_t bytes) {
  size_t total_read = 0;
  while (total_read < bytes) {
    ssize_t bytes_read = read(fd, buffer + total_read, bytes - total_read);
    if (bytes_read < 0 && errno == EINTR) continue;
    // Bytes read before an end of file or error stay in the buffer although the result is false.
    if (bytes_read <= 0) break;
    total_read += static_cast<size_t>(bytes_read);
  }
  return total_read == bytes;
}

}  // namespace base
