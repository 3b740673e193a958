#pragma once

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "platform/runloop/manual_clock.h"
#include "platform/runloop/run_loop.h"

// Test fixture: the thread's run loop on a manual clock. advance() moves time
// from deadline to deadline, running the loop at each, so every timer fires
// at its own moment and in order.
class VirtualTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = loop().setClock(clock_);
    start_ = clock_->now();
  }
  void TearDown() override { loop().setClock(previous_); }

  platform::RunLoop& loop() { return platform::RunLoop::current(); }

  void advance(double seconds) {
    platform::TimePoint target =
        clock_->now() + std::chrono::duration_cast<platform::Duration>(
                            std::chrono::duration<double>(seconds));
    for (int guard = 0; guard < 100000; ++guard) {
      loop().runOnce();
      auto next = loop().nextDeadline();
      if (!next || *next > target) break;
      if (*next > clock_->now()) clock_->setNow(*next);
    }
    clock_->setNow(target);
    loop().runOnce();
  }

  // Seconds since the fixture started.
  double elapsed() const {
    return std::chrono::duration<double>(clock_->now() - start_).count();
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::Clock> previous_;
  platform::TimePoint start_;
};
