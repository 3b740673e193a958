/*
 * Picks a way to write that does not wait, by asking fstat what the descriptor is.
 */
#include "platform/replaykit/internal/write_at_once.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform::replaykit::internal {
namespace {

// Retries only when a signal came before any byte was written. A short write is not continued: 4
// bytes out of 10 gives false with those 4 already out.
bool WriteOnce(int fd, std::string_view text) {
  for (;;) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(text.size());
  }
}

}  // namespace

bool WriteAtOnce(int fd, std::string_view text) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return WriteOnce(fd, text);
  if (S_ISSOCK(st.st_mode)) {
    return send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
  }
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  // Opening a pipe without a reader this way fails at once.
  const int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return false;
  const bool written = WriteOnce(own, text);
  close(own);
  return written;
}

}  // namespace platform::replaykit::internal
