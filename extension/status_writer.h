#ifndef EXTENSION_STATUS_WRITER_H_
#define EXTENSION_STATUS_WRITER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/broadcast_status.h"

// Keeps the broadcast's status file up to date for whoever watches it (the
// app): every state the receiver connection publishes, stamped with this
// process's pid and the wall-clock time, and a last "stopped" with its
// reason. After that nothing more is written, so a late callback cannot
// bring a finished broadcast back to life. The file is only ever written by
// the process that holds the broadcast's lock.
//
// Main thread; owned by the program. Only stopAtOnce() may be called from
// another thread (the one that ends the process at once).
class StatusWriter {
 public:
  // How long stopAtOnce() waits for a write of the main thread's to finish
  // before it writes regardless: a write takes microseconds unless the
  // folder's file system hangs.
  static constexpr int kAtOnceWaitMilliseconds = 500;

  // `say` hears the first failure to write (once); `wallClockMs` defaults to
  // the system clock.
  StatusWriter(std::string path, std::function<void(const std::string&)> say,
               std::function<int64_t()> wallClockMs = {});
  // The writer of `program`'s status file beside its lock; nullptr when no
  // runtime folder can be found.
  static std::unique_ptr<StatusWriter> ForProgram(const std::string& program,
                                                  std::function<void(const std::string&)> say);

  const std::string& path() const { return path_; }
  platform::BroadcastStatus last() const;

  void update(const platform::BroadcastStatus& status);
  // The final state: "stopped" with `reason`, the receiver kept.
  void stop(const std::string& reason);
  // The same, from any thread, for a process about to end at once while
  // its main thread may be stuck anywhere: it waits on a write of the main
  // thread's for kAtOnceWaitMilliseconds at most (past that it writes a
  // state of its own, without the receiver), and says nothing of a
  // failure.
  void stopAtOnce(const std::string& reason);

 private:
  // Writes `state`, stamped; false with `error` when it cannot.
  bool write(platform::BroadcastStatus* state, std::string* error);
  // After a failed write on the main thread: said once.
  void failed(const std::string& error);

  const std::string path_;
  std::function<void(const std::string&)> say_;
  std::function<int64_t()> wall_clock_ms_;
  // Held across each write, so that the last word is written last.
  mutable std::mutex mutex_;
  platform::BroadcastStatus last_;  // under mutex_
  std::atomic<bool> stopped_{false};
  bool failed_ = false;  // main thread
};

#endif  // EXTENSION_STATUS_WRITER_H_
