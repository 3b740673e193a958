#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// "Is <program> running, and which process is it?" for programs started
// detached (the app starts the broadcast host and stops it later).
//
// The running program holds an exclusive record lock (open file
// description lock) on
// `$XDG_RUNTIME_DIR/beamtide/<program>.lock` (or `/tmp/beamtide-<uid>/` when
// the runtime folder is unset) for its whole life and has written its pid
// into it. The kernel drops the lock when the process ends, however it ends,
// so a file left behind by a crash reads as "not running" and its stale pid
// is never signalled: the lock, not the file's existence, is the answer.
//
// Holder side: owned by the running program's main(); any thread.
class PidLockFile {
 public:
  // The lock file of `program`, or nullopt for a name that is not a plain
  // file name.
  static std::optional<std::string> PathFor(std::string_view program);

  // Takes the lock and writes this process's pid into the file, making the
  // folder when needed. nullptr when another process holds it (it runs
  // already) or the file cannot be made; `error` then says why.
  static std::unique_ptr<PidLockFile> Acquire(std::string_view program, std::string* error);

  // The pid of the process holding the lock, or nullopt when nobody holds
  // it (never started, ended, crashed) or the file is unreadable. Only
  // asks the kernel: never takes the lock, so looking cannot make a holder
  // that is starting at that moment fail.
  static std::optional<pid_t> RunningPid(std::string_view program);
  static std::optional<pid_t> RunningPidAt(const std::string& path);

  ~PidLockFile();
  PidLockFile(const PidLockFile&) = delete;
  PidLockFile& operator=(const PidLockFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  PidLockFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

}  // namespace platform
