#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "kit/discovery/scanner_time_source.h"

// A scanner time source that stands still until advance() moves it, firing
// the timers that come due in the order of their fire dates. Lets a test on
// a real network (whose sockets and daemon keep real time on the run loop)
// move the scanner through its 5 s, 15 s, 30 s and 60 s timings quickly.
// Main thread.
class LYRManualTimeSource final : public LYRScannerTimeSource {
 public:
  LYRManualTimeSource();

  platform::TimePoint now() const override { return now_; }
  std::shared_ptr<LYRScannerTimer> schedule(platform::Duration delay, platform::Duration interval,
                                            platform::Duration tolerance,
                                            std::function<void()> callback) override;

  // Moves time forward by `by`, firing every timer due on the way at its own
  // fire date.
  void advance(platform::Duration by);
  // Timers still scheduled.
  size_t liveTimers() const;

 private:
  struct Slot;
  class Handle;

  platform::TimePoint now_;
  std::vector<std::weak_ptr<Slot>> slots_;
};
