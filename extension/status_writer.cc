#include "extension/status_writer.h"

#include <unistd.h>

#include <chrono>

StatusWriter::StatusWriter(std::string path, std::function<void(const std::string&)> say,
                           std::function<int64_t()> wallClockMs)
    : path_(std::move(path)), say_(std::move(say)), wall_clock_ms_(std::move(wallClockMs)) {
  if (!wall_clock_ms_) {
    wall_clock_ms_ = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
}

std::unique_ptr<StatusWriter> StatusWriter::ForProgram(
    const std::string& program, std::function<void(const std::string&)> say) {
  std::optional<std::string> path = platform::BroadcastStatusPath(program);
  if (!path) return nullptr;
  return std::make_unique<StatusWriter>(*path, std::move(say));
}

void StatusWriter::update(const platform::BroadcastStatus& status) {
  if (stopped_) return;
  last_ = status;
  write();
}

void StatusWriter::stop(const std::string& reason) {
  if (stopped_) return;
  last_.step = platform::BroadcastStatus::Step::kStopped;
  last_.reason = reason;
  last_.sound = false;
  last_.interrupted = false;
  write();
  stopped_ = true;
}

void StatusWriter::write() {
  last_.pid = getpid();
  last_.time_ms = wall_clock_ms_();
  std::string error;
  if (!platform::WriteBroadcastStatus(path_, last_, &error) && !failed_) {
    failed_ = true;
    if (say_) say_("cannot write the broadcast's status: " + error);
  }
}
