/*
 * Collects log messages in a mutex-guarded list inside a shared sink, which the logger's callback
 * appends to and the readers copy from. Construction installs the sink as delegate; destruction
 * sets an empty delegate and does not restore an earlier one, so two captures must not overlap.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/base/logger.h"

// Test helper: sets itself as the shared logger's delegate for its lifetime
// and collects the formatted lines.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { LYRLogger::sharedInstance().setDelegate(sink_); }
  ~LogCapture() { LYRLogger::sharedInstance().setDelegate({}); }
  // A copy would share the sink, and its destructor would detach the logger while the original was
  // still capturing.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(sink_->mutex);
    return sink_->lines;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(sink_->mutex);
    sink_->lines.clear();
  }
  // Whether some line contains `text`.
  bool contains(const std::string& text) const {
    // Searches a copy; lines() takes the non-recursive mutex itself, so it must not be held here.
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string joined() const {
    std::string out;
    for (const auto& line : lines()) out += line + "\n";
    return out;
  }

 private:
  struct Sink : LYRLoggerDelegate {
    void logFromFunction(const char*, const std::string& message) override {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(message);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> sink_;
};
