#include "app/broadcast_launcher.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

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
  if (pid > 0) {
    started_ = pid;
    last_started_ = pid;
    children_.push_back(pid);
  }
  return true;
}

BroadcastLauncher::HostEnd TidelinkLauncher::hostEnd(pid_t pid) {
  if (auto it = ended_.find(pid); it != ended_.end()) return {HostEnd::Kind::kEnded, it->second};
  auto child = std::find(children_.begin(), children_.end(), pid);
  if (child == children_.end()) return {};
  int status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) return {HostEnd::Kind::kRunning};
  children_.erase(child);
  if (r != pid) return {};  // collected by someone else
  // Kept for a later question about the same host; a handful per session.
  ended_[pid] = status;
  return {HostEnd::Kind::kEnded, status};
}

void TidelinkLauncher::collectEnded() {
  // hostEnd() collects one and erases it from children_: walk a copy.
  const std::vector<pid_t> children = children_;
  for (pid_t pid : children) hostEnd(pid);
}

extern "C" char** environ;

bool TidelinkLauncher::SpawnHost(const std::string& program, std::string* error, pid_t* pid) {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_init(&actions);
  // Its own session: not a member of the terminal's job, so a hang-up or
  // Ctrl+C meant for this app leaves the broadcast alone.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  int result = posix_spawn(pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    if (error) *error = "cannot run " + program + ": " + std::strerror(result);
    return false;
  }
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
