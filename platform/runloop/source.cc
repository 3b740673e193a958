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
  // Already marked: whoever marked it wakes the loops, and the loop that
  // clears the mark reads this exchange, so it sees what the caller wrote
  // before signalling.
  if (state_->signalled.exchange(true)) return;
  // Nearly every source is on one loop: no allocation for that case. The
  // loops are woken outside the lock, and the references dropped there,
  // since a loop's last reference may go here.
  std::shared_ptr<RunLoop> first;
  std::vector<std::shared_ptr<RunLoop>> others;
  {
    std::lock_guard lock(loopsMutex_);
    for (const auto& w : loops_) {
      if (auto loop = w.lock()) {
        if (!first) {
          first = std::move(loop);
        } else {
          others.push_back(std::move(loop));
        }
      }
    }
  }
  auto wake = [](RunLoop& loop) {
    // A loop running on this thread looks at the marks before it would
    // sleep; any other may be asleep, or hosted and waiting on its poll fd.
    if (!loop.isCurrent() || !loop.isRunning()) loop.wakeUp();
  };
  if (first) wake(*first);
  for (const auto& loop : others) wake(*loop);
}

void Source::invalidate() {
  state_->valid.store(false);
  state_->signalled.store(false);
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
