#include "app/broadcast_launcher.h"

#include <errno.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <iterator>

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
  std::string proc = "/proc/" + std::to_string(pid);
  // A process that ended but was not reaped yet is no broadcast.
  std::ifstream stat(proc + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') return false;
  // A pid taken over by another program is not ours to signal.
  std::ifstream cmdline(proc + "/cmdline");
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  size_t slash = argv0.rfind('/');
  return (slash == std::string::npos ? argv0 : argv0.substr(slash + 1)) == program;
}

}  // namespace app
