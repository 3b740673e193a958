// Stands in for the broadcast host in the app's tests: holds its lock file
// until SIGTERM or SIGINT, then ends. Exits 3 when the lock is taken.
#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/foundation/pid_lock_file.h"

int main() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  std::string error;
  auto lock = platform::PidLockFile::Acquire("tidelink", &error);
  if (!lock) {
    std::fprintf(stderr, "stand-in tidelink: %s\n", error.c_str());
    return 3;
  }
  int signal = 0;
  sigwait(&set, &signal);
  return 0;
}
