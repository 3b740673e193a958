#ifndef PLATFORM_REPLAYKIT_INTERNAL_WRITE_AT_ONCE_H_
#define PLATFORM_REPLAYKIT_INTERNAL_WRITE_AT_ONCE_H_

#include <string_view>

namespace platform::replaykit::internal {

// Writes `text` to `fd` only if it can go at once, for a process about to
// end that must not wait on a stream another thread is stuck on (a pipe
// nobody reads, a terminal whose output is stopped): a pipe or terminal is
// written through a description of its own opened non-blocking (the flags
// of the one `fd` shares belong to every process that holds it), a socket
// with a non-blocking send, a file as it is (it never waits for a reader).
// Call it with SIGPIPE blocked or ignored: a pipe whose reader is gone
// then fails the write rather than ending the process. False when nothing,
// or not all, was written.
bool WriteAtOnce(int fd, std::string_view text);

}  // namespace platform::replaykit::internal

#endif  // PLATFORM_REPLAYKIT_INTERNAL_WRITE_AT_ONCE_H_
