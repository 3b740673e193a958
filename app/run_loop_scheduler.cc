/*
 * Turns after() into a one-shot timer on the main run loop, kept in pending_ until it fires or the
 * scheduler goes.
 */
#include "app/run_loop_scheduler.h"

#include <chrono>

#include "platform/runloop/run_loop.h"

namespace app {

RunLoopScheduler::~RunLoopScheduler() {
  // Each timer's block captures this, so none may fire once the scheduler is destroyed.
  for (const auto& timer : pending_) timer->invalidate();
}

void RunLoopScheduler::after(double seconds, std::function<void()> block) {
  auto delay = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
  auto timer = platform::RunLoop::main().scheduleTimer(
      delay, platform::Duration::zero(),
      [this, block = std::move(block)](platform::Timer& fired) {
        // Keeps the timer alive across the block, which may schedule more.
        auto self = fired.shared_from_this();
        pending_.erase(self);
        block();
      },
      platform::kCommonModes);
  pending_.insert(std::move(timer));
}

}  // namespace app
