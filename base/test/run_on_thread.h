// Runs a piece of test code on a runtime thread and waits for it, for tests
// whose objects must be made, used and destroyed on the thread they live on.
#ifndef BASE_TEST_RUN_ON_THREAD_H_
#define BASE_TEST_RUN_ON_THREAD_H_

#include <functional>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"

namespace base {

// Posts `task` to the thread's loop and returns once it has run there.
inline void RunOnThreadAndWait(Thread& thread, std::function<void()> task) {
  WaitableEvent done(false, false);
  thread.task_runner()->PostTask(FROM_HERE, Bind(
                                                [](const std::function<void()>& t, WaitableEvent* d) {
                                                  t();
                                                  d->Signal();
                                                },
                                                std::move(task), &done));
  done.Wait();
}

}  // namespace base

#endif  // BASE_TEST_RUN_ON_THREAD_H_
