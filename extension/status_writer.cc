/*
 * Puts a broadcast's current state into one file and closes that file to further states once the
 * broadcast has stopped. update() and stop() change last_ and write it under the same lock, then
 * report a failure after letting go of it. stopAtOnce() works on a copy, because it may have to go
 * ahead without the lock.
 */
#include "extension/status_writer.h"

#include <unistd.h>

#include <chrono>
#include <thread>

StatusWriter::StatusWriter(std::string path, std::function<void(const std::string&)> say,
                           std::function<int64_t()> wallClockMs)
    : path_(std::move(path)), say_(std::move(say)), wall_clock_ms_(std::move(wallClockMs)) {
  // The system clock, not the steady one: its time since the epoch means the same to another
  // process reading the file.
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

platform::BroadcastStatus StatusWriter::last() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return last_;
}

void StatusWriter::update(const platform::BroadcastStatus& status) {
  // Declared outside the locked block so that failed() runs after the lock is released. say_ may
  // block, or call last(), which would deadlock on a mutex already held.
  std::string error;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopped_) return;
    last_ = status;
    if (write(&last_, &error)) return;
  }
  failed(error);
}

void StatusWriter::stop(const std::string& reason) {
  std::string error;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopped_) return;
    last_.step = platform::BroadcastStatus::Step::kStopped;
    last_.reason = reason;
    last_.sound = false;
    last_.interrupted = false;
    // Set before the write, so a failed last write is not tried again.
    stopped_ = true;
    if (write(&last_, &error)) return;
  }
  failed(error);
}

void StatusWriter::stopAtOnce(const std::string& reason) {
  // A bounded wait, tried again every millisecond: the main thread holds
  // the lock only while it writes.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAtOnceWaitMilliseconds);
  std::unique_lock<std::mutex> guard(mutex_, std::try_to_lock);
  while (!guard.owns_lock() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    guard.try_lock();
  }
  // The exchange lets one caller through: after stop(), or a second call, nothing is written.
  if (stopped_.exchange(true)) return;
  platform::BroadcastStatus state;
  // Without the lock the main thread may be changing the last state: the
  // last word goes without its receiver then.
  if (guard.owns_lock()) state = last_;
  state.step = platform::BroadcastStatus::Step::kStopped;
  state.reason = reason;
  state.sound = false;
  state.interrupted = false;
  std::string error;
  (void)write(&state, &error);
}

// Stamps the caller's state in place, so last() also returns the pid and time.
bool StatusWriter::write(platform::BroadcastStatus* state, std::string* error) {
  state->pid = getpid();
  state->time_ms = wall_clock_ms_();
  return platform::WriteBroadcastStatus(path_, *state, error);
}

void StatusWriter::failed(const std::string& error) {
  if (failed_) return;
  // Not cleared by a later success, so one message covers the writer's whole life.
  failed_ = true;
  if (say_) say_("cannot write the broadcast's status: " + error);
}
