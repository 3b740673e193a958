#pragma once

#include <chrono>
#include <functional>

#include "platform/runloop/run_loop.h"

namespace platform {

// Runs the current thread's loop in real time until `done` holds, for tests
// whose other side is a real peer (a process, a socket) that virtual time
// cannot drive. False when `seconds` pass first.
inline bool runLoopUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    RunLoop::current().run(kDefaultMode, std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace platform
