#pragma once

#include <atomic>

// The process-wide switch of usage-event recording. Off at creation; nothing
// in this system turns it on. It is not the app's own analytics setting,
// which never changes it.
class LYRCastContext {
 public:
  // The single instance, made on first use (thread-safe), never destroyed.
  static LYRCastContext& sharedInstance();

  LYRCastContext(const LYRCastContext&) = delete;
  LYRCastContext& operator=(const LYRCastContext&) = delete;

  bool analyticsLoggingEnabled() const { return enabled_.load(std::memory_order_relaxed); }
  void setAnalyticsLoggingEnabled(bool enabled) {
    enabled_.store(enabled, std::memory_order_relaxed);
  }

  // Asks the shared event logger for a new pseudonymous sender id.
  void clearAnalyticsLoggingID();

 private:
  LYRCastContext() = default;
  std::atomic<bool> enabled_{false};
};
