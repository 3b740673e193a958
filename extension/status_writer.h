#ifndef EXTENSION_STATUS_WRITER_H_
#define EXTENSION_STATUS_WRITER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/broadcast_status.h"

// Keeps the broadcast's status file up to date for whoever watches it (the
// app): every state the receiver connection publishes, stamped with this
// process's pid and the wall-clock time, and a last "stopped" with its
// reason. After that nothing more is written, so a late callback cannot
// bring a finished broadcast back to life. The file is only ever written by
// the process that holds the broadcast's lock.
//
// Main thread; owned by the program.
class StatusWriter {
 public:
  // `say` hears the first failure to write (once); `wallClockMs` defaults to
  // the system clock.
  StatusWriter(std::string path, std::function<void(const std::string&)> say,
               std::function<int64_t()> wallClockMs = {});
  // The writer of `program`'s status file beside its lock; nullptr when no
  // runtime folder can be found.
  static std::unique_ptr<StatusWriter> ForProgram(const std::string& program,
                                                  std::function<void(const std::string&)> say);

  const std::string& path() const { return path_; }
  const platform::BroadcastStatus& last() const { return last_; }

  void update(const platform::BroadcastStatus& status);
  // The final state: "stopped" with `reason`, the receiver kept.
  void stop(const std::string& reason);

 private:
  void write();

  const std::string path_;
  std::function<void(const std::string&)> say_;
  std::function<int64_t()> wall_clock_ms_;
  platform::BroadcastStatus last_;
  bool stopped_ = false;
  bool failed_ = false;
};

#endif  // EXTENSION_STATUS_WRITER_H_
