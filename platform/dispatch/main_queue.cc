/*
 * Forwards blocks to the main thread's run loop: posted, posted with a delay, or posted while the
 * caller waits.
 */
#include "platform/dispatch/main_queue.h"

#include "platform/dispatch/internal/run_and_wait.h"
#include "platform/runloop/run_loop.h"

namespace platform::dispatch {

void AsyncMain(std::function<void()> block) { RunLoop::main().post(std::move(block)); }

void SyncMain(const std::function<void()>& block) {
  // Waiting here for a posted block would deadlock, because this thread is the one that has to run
  // it.
  if (RunLoop::main().isCurrent()) {
    block();
    return;
  }
  internal::RunAndWait([](std::function<void()> b) { RunLoop::main().post(std::move(b)); }, block);
}

void AfterMain(Duration delay, std::function<void()> block) {
  RunLoop::main().postAfter(delay, std::move(block));
}

}  // namespace platform::dispatch
