// Runs a probe as a user the system does not know: the case where neither
// the environment nor the password database names a home folder.
#ifndef TESTS_SUPPORT_WITHOUT_PASSWORD_ENTRY_H_
#define TESTS_SUPPORT_WITHOUT_PASSWORD_ENTRY_H_

#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace test_support {

// Runs `probe` in a forked child that drops to an unused uid and gid (one
// without a password entry) with HOME and the XDG folder variables unset,
// and returns what the probe returned. Nothing when this process cannot
// take another uid (it is not root); a text saying so when the child failed.
inline std::optional<std::string> RunWithoutPasswordEntry(const std::function<std::string()>& probe) {
  if (geteuid() != 0) return std::nullopt;
  uid_t unused = 61000;
  while (getpwuid(unused) != nullptr && unused < 65000) ++unused;
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(out[0]);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      unsetenv(name);
    }
    if (setgid(unused) != 0 || setuid(unused) != 0 || getpwuid(getuid()) != nullptr) _exit(2);
    const std::string result = probe();
    const ssize_t written = write(out[1], result.data(), result.size());
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 3);
  }
  close(out[1]);
  std::string result;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: status " + std::to_string(status);
  return result;
}

}  // namespace test_support

#endif  // TESTS_SUPPORT_WITHOUT_PASSWORD_ENTRY_H_
