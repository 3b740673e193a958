/*
 * Routes formatted log lines to a weakly held delegate and configuration requests to a host
 * callback, both kept in one process-wide object under one mutex. The delegate and the callback
 * are called after the mutex is released, so they may call back into the logger without
 * deadlocking.
 */
#include "kit/base/logger.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

LYRLogger& LYRLogger::sharedInstance() {
  // Function-local static: initialised exactly once, thread-safe; never
  // destroyed so late log calls from other threads at exit stay valid.
  static LYRLogger* const instance = new LYRLogger();
  return *instance;
}

std::shared_ptr<LYRLoggerDelegate> LYRLogger::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_.lock();
}

void LYRLogger::setDelegate(std::weak_ptr<LYRLoggerDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Must precede the move, which empties the parameter. The flag stays true after the delegate
  // dies, until the next call here.
  has_delegate_.store(!delegate.expired(), std::memory_order_release);
  delegate_ = std::move(delegate);
}

void LYRLogger::logFromFunction(const char* function, const char* format, ...) {
  if (!mayHaveDelegate()) return;
  std::shared_ptr<LYRLoggerDelegate> target = delegate();
  if (!target) return;

  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass consumes its argument list, so the writing pass needs a separate one.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message;
  if (length > 0) {
    message.resize(static_cast<size_t>(length));
    // The extra one is for the terminator: "value 7" measures 7 and needs a size of 8.
    std::vsnprintf(message.data(), message.size() + 1, format, args);
  }
  va_end(args);
  target->logFromFunction(function, message);
}

void LYRLogger::setLoggerConfigProvider(LYRLoggerConfigProvider provider) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_provider_ = std::move(provider);
}

std::optional<LYRUserInfo> LYRLogger::loggerConfigForSDK(int32_t sdk) const {
  LYRLoggerConfigProvider provider;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    provider = config_provider_;
  }
  if (!provider) return std::nullopt;
  return provider(sdk);
}

void LYRLogFrameworkVersion() {
  std::fprintf(stderr, "Lyra version %s\n", kLYRFrameworkVersion);
}
