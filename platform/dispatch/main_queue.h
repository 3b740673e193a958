#ifndef PLATFORM_DISPATCH_MAIN_QUEUE_H_
#define PLATFORM_DISPATCH_MAIN_QUEUE_H_

#include <functional>

#include "platform/runloop/clock.h"

namespace platform::dispatch {

// The main queue is the main thread's run loop: blocks run there, in order,
// while it runs. Callable from any thread.
void AsyncMain(std::function<void()> block);
// Runs `block` on the main thread and waits for it; on the main thread it
// runs at once. The main loop must be running (or run later) for a call from
// another thread to return.
void SyncMain(const std::function<void()>& block);
// Runs `block` on the main thread once `delay` has passed on the main loop's
// clock.
void AfterMain(Duration delay, std::function<void()> block);

}  // namespace platform::dispatch

#endif  // PLATFORM_DISPATCH_MAIN_QUEUE_H_
