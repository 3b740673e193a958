#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/runloop/manual_clock.h"
#include "platform/runloop/run_loop.h"
#include "platform/runloop/testing/advance_through_deadlines.h"
#include "platform/runloop/testing/scoped_manual_clock.h"

// Test fixture: the thread's run loop on a manual clock. advance() moves time
// from deadline to deadline, running the loop at each, so every timer fires
// at its own moment and in order.
class VirtualTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installed_.emplace(clock_);
    start_ = clock_->now();
  }
  void TearDown() override { installed_.reset(); }

  platform::RunLoop& loop() { return platform::RunLoop::current(); }

  void advance(double seconds) {
    platform::testing::advanceThroughDeadlines(loop(), *clock_, seconds, 100000);
  }

  // For tests against a real peer (a process, a socket): runs the loop,
  // waiting on its descriptors, until `done` holds or `seconds` of real time
  // pass; never moves the manual clock, so the peer is served in real time
  // while every timer of ours waits for advance().
  bool pumpUntil(const std::function<bool()>& done, double seconds = 10) {
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
    while (std::chrono::steady_clock::now() < deadline) {
      loop().runOnce();
      if (done()) return true;
      auto next = loop().nextDeadline();
      if (next && *next <= clock_->now()) continue;
      pollfd p{loop().pollFd(), POLLIN, 0};
      ::poll(&p, 1, 20);
    }
    return done();
  }

  // Seconds since the fixture started.
  double elapsed() const {
    return std::chrono::duration<double>(clock_->now() - start_).count();
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::optional<platform::testing::ScopedManualClock> installed_;
  platform::TimePoint start_;
};
