#ifndef PLATFORM_DISPATCH_INTERNAL_RUN_AND_WAIT_H_
#define PLATFORM_DISPATCH_INTERNAL_RUN_AND_WAIT_H_

#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform::dispatch::internal {

// Hands `block` to `post` (which runs it on another thread) and waits until
// it has run. The waiter is released however the block leaves (a throw
// included), under the lock, so the waiter's stack outlives the signal.
inline void RunAndWait(const std::function<void(std::function<void()>)>& post,
                       const std::function<void()>& block) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  post([&] {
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

}  // namespace platform::dispatch::internal

#endif  // PLATFORM_DISPATCH_INTERNAL_RUN_AND_WAIT_H_
