#pragma once

#include <atomic>
#include <memory>

#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "platform/dispatch/semaphore.h"

// A fake session that holds the video queue inside a frame's processing
// while held: the test decides when that frame is done.
class HeldSession : public FakeRemoteDisplaySession {
 public:
  std::shared_ptr<platform::PixelBuffer> createPixelBuffer() override {
    if (held_) gate_.wait();
    return FakeRemoteDisplaySession::createPixelBuffer();
  }
  void hold() { held_ = true; }
  void release() {
    held_ = false;
    gate_.signal();
  }

 private:
  std::atomic<bool> held_{false};
  platform::dispatch::Semaphore gate_{0};
};
