// Runs the current thread's message loop in real time until `done` holds,
// for tests whose other side is a real socket or process that a manual clock
// cannot drive. `done` is checked every `check_interval` while the loop
// waits for its descriptors; false when `timeout` passes first.
#ifndef MEDIA_CAST_NET_TEST_RUN_UNTIL_H_
#define MEDIA_CAST_NET_TEST_RUN_UNTIL_H_

#include <functional>
#include <memory>

#include "base/bind.h"
#include "base/location.h"
#include "base/message_loop/message_loop.h"
#include "base/run_loop.h"
#include "base/time/time.h"

namespace media {
namespace cast {
namespace test {

inline bool RunUntil(const std::function<bool()>& done,
                     base::TimeDelta timeout = base::TimeDelta::FromSeconds(10),
                     base::TimeDelta check_interval = base::TimeDelta::FromMilliseconds(2)) {
  base::RunLoop().RunUntilIdle();
  if (done()) return true;
  base::RunLoop run_loop;
  const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  bool met = false;
  // Owned here; the check still queued when this returns finds it gone.
  auto check = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weak_check = check;
  *check = [&, weak_check] {
    if (done()) {
      met = true;
      run_loop.Quit();
      return;
    }
    if (base::TimeTicks::Now() > deadline) {
      run_loop.Quit();
      return;
    }
    base::MessageLoop::current()->PostDelayedTask(FROM_HERE, base::Bind([weak_check] {
                                                    if (auto f = weak_check.lock()) (*f)();
                                                  }),
                                                  check_interval);
  };
  (*check)();
  run_loop.Run();
  return met;
}

}  // namespace test
}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_TEST_RUN_UNTIL_H_
