#ifndef PLATFORM_REPLAYKIT_TESTING_BLOCKED_OUTPUT_H_
#define PLATFORM_REPLAYKIT_TESTING_BLOCKED_OUTPUT_H_

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace platform::replaykit::testing {

// Fills the pipe that `fd` writes to, so that the next write to it blocks
// until someone reads: written through a description of its own opened
// non-blocking, so the one `fd` shares (a child's standard error) stays
// blocking. False when it cannot.
inline bool FillPipe(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return false;
  char block[4096];
  std::fill(block, block + sizeof block, 'x');
  ssize_t n = 0;
  while ((n = write(own, block, sizeof block)) > 0) {
  }
  const bool full = n < 0 && errno == EAGAIN;
  // And the room a smaller write still finds.
  while (full && write(own, block, 1) == 1) {
  }
  close(own);
  return full;
}

// An output where every write blocks, as a person's standard error can be:
// a pipe whose reader reads nothing and whose buffer is full (a program
// piped into one that stopped), or a terminal whose output is stopped
// (Ctrl-S). The writing end goes to a child as its standard error; this
// object keeps the other end open, unread, until it is destroyed.
class BlockedOutput {
 public:
  enum class Kind { kFullPipe, kStoppedTerminal };

  explicit BlockedOutput(Kind kind) {
    int ends[2] = {-1, -1};
    if (kind == Kind::kFullPipe) {
      if (pipe2(ends, O_CLOEXEC) != 0) return;
      reader_ = ends[0];
      writer_ = ends[1];
      if (!FillPipe(writer_)) Close();
    } else {
      if (openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) return;
      reader_ = ends[0];
      writer_ = ends[1];
      fcntl(reader_, F_SETFD, FD_CLOEXEC);
      fcntl(writer_, F_SETFD, FD_CLOEXEC);
      if (tcflow(writer_, TCOOFF) != 0) Close();
    }
  }
  ~BlockedOutput() { Close(); }
  BlockedOutput(const BlockedOutput&) = delete;
  BlockedOutput& operator=(const BlockedOutput&) = delete;

  // -1 when it could not be made.
  int writer() const { return writer_; }

 private:
  void Close() {
    if (reader_ >= 0) close(reader_);
    if (writer_ >= 0) close(writer_);
    reader_ = writer_ = -1;
  }

  int reader_ = -1;
  int writer_ = -1;
};

}  // namespace platform::replaykit::testing

#endif  // PLATFORM_REPLAYKIT_TESTING_BLOCKED_OUTPUT_H_
