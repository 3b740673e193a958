#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/channel/error.h"

// Receives every kit log line. Called on the logging thread, which may be any
// thread: implementations must be thread-safe.
class LYRLoggerDelegate {
 public:
  virtual ~LYRLoggerDelegate() = default;
  // `function` names the calling function and points at a constant; it is not
  // copied. `message` is the formatted line, with no time stamp or prefix.
  virtual void logFromFunction(const char* function, const std::string& message) = 0;
};

// Answers a component's request for optional logging configuration; the
// remote-display session asks with component 1.
using LYRLoggerConfigProvider = std::function<std::optional<LYRUserInfo>(int32_t sdk)>;

// The process-wide sink of kit diagnostics. Lives from first use to the end of
// the process. Without a delegate it formats nothing: use LYR_LOG, which does
// not even evaluate the arguments then.
class LYRLogger {
 public:
  // The single logger, made exactly once, also under concurrent first calls.
  static LYRLogger& sharedInstance();

  LYRLogger(const LYRLogger&) = delete;
  LYRLogger& operator=(const LYRLogger&) = delete;

  // The delegate, or nullptr when none is set or it has been destroyed.
  std::shared_ptr<LYRLoggerDelegate> delegate() const;
  // Held weakly: destroying the delegate stops logging.
  void setDelegate(std::weak_ptr<LYRLoggerDelegate> delegate);

  // Cheap check for the fast path; may say yes for a delegate that has just
  // been destroyed, in which case logFromFunction still drops the line.
  bool mayHaveDelegate() const noexcept { return has_delegate_.load(std::memory_order_acquire); }

  // printf-style. Formats only when a live delegate is set, then calls it once
  // on this thread with the same function name.
  void logFromFunction(const char* function, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // The host's configuration hook; without one every component gets nothing.
  void setLoggerConfigProvider(LYRLoggerConfigProvider provider);
  std::optional<LYRUserInfo> loggerConfigForSDK(int32_t sdk) const;

 private:
  LYRLogger() = default;

  mutable std::mutex mutex_;  // guards delegate_ and config_provider_
  std::weak_ptr<LYRLoggerDelegate> delegate_;
  LYRLoggerConfigProvider config_provider_;
  // Mirrors "a delegate was set" so that a log call without one costs a
  // single atomic load and takes no lock.
  std::atomic<bool> has_delegate_{false};
};

// The kit's version text, written once at program start by LYRLogFrameworkVersion.
inline constexpr const char kLYRFrameworkVersion[] = "2.7.1.2664";

// Writes "Lyra version <version>" to standard error, bypassing LYRLogger: the
// one kit line that reaches the system log whatever the logger's delegate.
void LYRLogFrameworkVersion();

// Logs from the calling function. Arguments are evaluated only when a delegate
// may be listening.
#define LYR_LOG(...)                                                      \
  do {                                                                    \
    LYRLogger& lyr_log_logger_ = LYRLogger::sharedInstance();            \
    if (lyr_log_logger_.mayHaveDelegate()) {                              \
      lyr_log_logger_.logFromFunction(__PRETTY_FUNCTION__, __VA_ARGS__); \
    }                                                                     \
  } while (0)
