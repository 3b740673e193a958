#include "platform/dispatch/main_queue.h"

#include <condition_variable>
#include <mutex>

#include "platform/runloop/run_loop.h"

namespace platform::dispatch {

void AsyncMain(std::function<void()> block) { RunLoop::main().post(std::move(block)); }

void SyncMain(const std::function<void()>& block) {
  if (RunLoop::main().isCurrent()) {
    block();
    return;
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  RunLoop::main().post([&] {
    // Signals however the block leaves, so the waiter never hangs on a throw.
    struct Done {
      std::mutex& m;
      std::condition_variable& c;
      bool& d;
      ~Done() {
        std::lock_guard<std::mutex> lock(m);
        d = true;
        c.notify_all();
      }
    } signal_done{mutex, cv, done};
    block();
  });
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [&] { return done; });
}

void AfterMain(Duration delay, std::function<void()> block) {
  RunLoop::main().postAfter(delay, std::move(block));
}

}  // namespace platform::dispatch
