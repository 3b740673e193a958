#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace app {

// Starts and stops the broadcast host. Main thread.
class BroadcastLauncher {
 public:
  virtual ~BroadcastLauncher() = default;
  // Starts the host detached, with no arguments: it takes everything from
  // the shared store. False (with `error`) when it could not be started.
  virtual bool start(std::string* error) = 0;
  // Asks the running host to end (SIGTERM). False when none runs.
  virtual bool stop(std::string* error) = 0;
  // The running host's pid, when one runs.
  virtual std::optional<pid_t> runningPid() const = 0;
  bool isRunning() const { return runningPid().has_value(); }
};

// The host `tidelink`: its lock file says whether it runs and which pid to
// signal; `spawn` starts it detached (the Qt layer's QProcess, or a plain
// spawn in tests) and reports the new process's pid once the new program
// has replaced the child (both return only then, as they report a failed
// exec). A host that holds no lock (an older build) is still seen while the
// process this launcher started lives and still runs that program, so Stop
// reaches it too.
class TidelinkLauncher final : public BroadcastLauncher {
 public:
  static constexpr const char* kProgram = "tidelink";
  using Spawn = std::function<bool(std::string* error, pid_t* pid)>;

  explicit TidelinkLauncher(Spawn spawn) : spawn_(std::move(spawn)) {}
  bool start(std::string* error) override;
  bool stop(std::string* error) override;
  std::optional<pid_t> runningPid() const override;

  // True when `pid` is a live (not ended) process running the executable
  // file named `program`, whatever it calls itself in its arguments.
  static bool IsRunningProgram(pid_t pid, const std::string& program);

 private:
  Spawn spawn_;
  // The process started last, for a host without a lock.
  mutable std::optional<pid_t> started_;
};

}  // namespace app
