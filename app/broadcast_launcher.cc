#include "app/broadcast_launcher.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "platform/foundation/pid_lock_file.h"

namespace app {

bool TidelinkLauncher::start(std::string* error) {
  if (runningPid()) {
    // One broadcast at a time: a second host would only find the lock held.
    if (error) *error = "a broadcast is already running";
    return false;
  }
  pid_t pid = 0;
  if (!spawn_(error, &pid)) return false;
  if (pid > 0) started_ = pid;
  return true;
}

bool TidelinkLauncher::stop(std::string* error) {
  std::optional<pid_t> pid = runningPid();
  if (!pid) {
    if (error) *error = "no broadcast is running";
    return false;
  }
  if (kill(*pid, SIGTERM) != 0) {
    if (error) *error = std::string("cannot stop the broadcast: ") + std::strerror(errno);
    return false;
  }
  return true;
}

std::optional<pid_t> TidelinkLauncher::runningPid() const {
  if (std::optional<pid_t> locked = platform::PidLockFile::RunningPid(kProgram)) return locked;
  if (started_ && IsRunningProgram(*started_, kProgram)) return started_;
  started_.reset();
  return std::nullopt;
}

bool TidelinkLauncher::IsRunningProgram(pid_t pid, const std::string& program) {
  // The process's executable file, not its argv: the kernel switches the
  // executable atomically while the exec replaces the memory, before a
  // spawning parent resumes, but sets the argument bounds only later in the
  // exec, so a just-started process reads back an empty command line for a
  // while. An ended process (a zombie included) has no executable any more,
  // and one of another user cannot be read: neither is ours to signal.
  char target[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t length = readlink(link.c_str(), target, sizeof(target));
  if (length <= 0 || static_cast<size_t>(length) == sizeof(target)) return false;
  std::string_view path(target, static_cast<size_t>(length));
  // A host whose file was replaced (an upgrade) while it runs is still it.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  size_t slash = path.rfind('/');
  return (slash == std::string_view::npos ? path : path.substr(slash + 1)) == program;
}

}  // namespace app
