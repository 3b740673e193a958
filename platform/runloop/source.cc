#include "platform/runloop/source.h"

#include <algorithm>

#include "platform/runloop/run_loop.h"

namespace platform {

std::shared_ptr<Source> Source::create(int order, Perform perform) {
  return std::shared_ptr<Source>(new Source(order, std::move(perform)));
}

Source::Source(int order, Perform perform) : order_(order), perform_(std::move(perform)) {}

Source::~Source() { invalidate(); }

void Source::signal() {
  if (!isValid()) return;
  signalled_.store(true, std::memory_order_release);
  std::vector<std::shared_ptr<RunLoop>> toWake;
  {
    std::lock_guard lock(loopsMutex_);
    for (const auto& w : loops_) {
      if (auto loop = w.lock()) toWake.push_back(std::move(loop));
    }
  }
  for (const auto& loop : toWake) {
    // A loop running on this thread sees the mark before it would sleep;
    // any other loop may be asleep, or hosted and waiting on its poll fd.
    if (!loop->isCurrent() || !loop->isRunning()) loop->wakeUp();
  }
}

void Source::invalidate() {
  valid_.store(false, std::memory_order_release);
  signalled_.store(false, std::memory_order_release);
}

void Source::attachLoop(const std::shared_ptr<RunLoop>& loop) {
  std::lock_guard lock(loopsMutex_);
  std::erase_if(loops_, [](const std::weak_ptr<RunLoop>& w) { return w.expired(); });
  for (const auto& w : loops_) {
    if (w.lock() == loop) return;
  }
  loops_.push_back(loop);
}

void Source::perform() {
  if (perform_) perform_();
}

}  // namespace platform
