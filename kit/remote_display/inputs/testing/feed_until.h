#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/receiver/receiver_harness.h"

// Feeds a producer one frame at a time at the capture pace (30 a second)
// until the receiver's `kind` stream has what a test checks, or `deadline`
// passes. A saturated machine drops most of a short burst's frames (the
// encoder's pool of three buffers and the sender's in-flight window are
// full), so a test feeds until its frames are there rather than a fixed
// count. True when `enough` held.
inline bool FeedUntil(beamtide::testing::ReceiverHarness& receiver, const std::string& kind,
                      const std::function<bool(const nlohmann::json&)>& enough,
                      const std::function<void()>& feed_one,
                      std::chrono::seconds deadline = std::chrono::seconds(60)) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kFrameInterval = std::chrono::milliseconds(33);
  // The receiver is asked about every ten frames: each answer is a round
  // trip to it.
  constexpr int kFramesPerLook = 10;
  const Clock::time_point end = Clock::now() + deadline;
  Clock::time_point next = Clock::now();
  for (int frame = 0;; ++frame) {
    feed_one();
    if (frame % kFramesPerLook == kFramesPerLook - 1) {
      const nlohmann::json stream = receiver.mediaStream(kind, false);
      if (stream.is_object() && enough(stream)) return true;
      if (Clock::now() >= end) return false;
    }
    // Behind the pace (a busy machine), the next frame comes at once rather
    // than a burst of them to catch up.
    next = std::max(next + kFrameInterval, Clock::now());
    std::this_thread::sleep_until(next);
  }
}
