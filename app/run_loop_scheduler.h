#pragma once

#include <memory>
#include <set>

#include "app/scheduler.h"

namespace platform {
class Timer;
}

namespace app {

// The production scheduler: one-shot timers on the main run loop (which the
// Qt event loop hosts). Keeps each timer until it fired, since the loop
// holds timers weakly. Main thread; owned by the app.
class RunLoopScheduler final : public Scheduler {
 public:
  ~RunLoopScheduler() override;
  void after(double seconds, std::function<void()> block) override;

 private:
  std::set<std::shared_ptr<platform::Timer>> pending_;
};

}  // namespace app
