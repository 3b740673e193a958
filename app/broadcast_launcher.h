#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <vector>
#include <optional>
#include <string>

namespace app {

// Starts and stops the broadcast host. Main thread.
class BroadcastLauncher {
 public:
  virtual ~BroadcastLauncher() = default;
  // Starts the host in a session of its own, with no arguments: it takes
  // everything from the shared store. False (with `error`) when it could
  // not be started.
  virtual bool start(std::string* error) = 0;
  // Asks the running host to end (SIGTERM). False when none runs.
  virtual bool stop(std::string* error) = 0;
  // The running host's pid, when one runs.
  virtual std::optional<pid_t> runningPid() const = 0;
  bool isRunning() const { return runningPid().has_value(); }
  // The process the last successful start() made.
  virtual std::optional<pid_t> startedPid() const = 0;

  // How a host process ended, as far as this launcher can tell: only the
  // hosts it started are its children, whose exit status it collects.
  struct HostEnd {
    enum class Kind {
      kUnknown,  // not started here (or collected elsewhere)
      kRunning,  // started here and not ended yet (perhaps ending now)
      kEnded,    // `waitStatus` is its status as waitpid() reports it
    };
    Kind kind = Kind::kUnknown;
    int waitStatus = 0;
  };
  virtual HostEnd hostEnd(pid_t pid) = 0;
  // Collects every host started here that has ended, whether or not anyone
  // asks how it ended, so none is left a zombie while the app runs.
  virtual void collectEnded() {}
};

// The host `tidelink`: its lock file says whether it runs and which pid to
// signal; `spawn` starts it (SpawnHost in the app, a plain spawn in tests)
// as a child of this process, so its exit status can be collected, and
// reports the new process's pid once the new program has replaced the child
// (it returns only then, as it reports a failed exec). A host that holds no lock (an older build) is still seen while the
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
  std::optional<pid_t> startedPid() const override { return last_started_; }
  // Collects the exit status of a host started here without waiting.
  HostEnd hostEnd(pid_t pid) override;
  void collectEnded() override;

  // Starts `program` without arguments as a child in a session of its own
  // (a terminal's hang-up or Ctrl+C does not reach it, and it outlives this
  // process), its input from /dev/null. False, with `error`, when it could
  // not be run.
  static bool SpawnHost(const std::string& program, std::string* error, pid_t* pid);

  // True when `pid` is a live (not ended) process running the executable
  // file named `program`, whatever it calls itself in its arguments.
  static bool IsRunningProgram(pid_t pid, const std::string& program);

 private:
  Spawn spawn_;
  // The process started last, for a host without a lock.
  mutable std::optional<pid_t> started_;
  std::optional<pid_t> last_started_;
  // Hosts started here that have not been collected, and the collected.
  std::vector<pid_t> children_;
  std::map<pid_t, int> ended_;
};

}  // namespace app
