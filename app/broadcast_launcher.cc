#include "app/broadcast_launcher.h"

#include <errno.h>
#include <signal.h>

#include <cstring>

#include "platform/foundation/pid_lock_file.h"

namespace app {

bool TidelinkLauncher::start(std::string* error) {
  if (runningPid()) {
    // One broadcast at a time: a second host would only find the lock held.
    if (error) *error = "a broadcast is already running";
    return false;
  }
  return spawn_(error);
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
  return platform::PidLockFile::RunningPid(kProgram);
}

}  // namespace app
