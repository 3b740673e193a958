// Captures a few frames of the desktop's screen through its portal and says
// what came: "frames N WxH" and exit status 0, or the reason the source
// ended and 1. The real-compositor check (sway_desktop.py) runs it inside a
// headless sway session.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/replaykit/portal_screen_source.h"

int main() {
  using platform::replaykit::BroadcastSample;
  std::mutex mutex;
  std::condition_variable cv;
  int frames = 0;
  int width = 0, height = 0;
  std::optional<std::string> ended;
  platform::replaykit::PortalScreenSource source({});
  source.setEndHandler([&](const std::string& why, bool) {
    std::lock_guard<std::mutex> lock(mutex);
    ended = why;
    cv.notify_all();
  });
  std::string error;
  if (!source.start(
          [&](std::shared_ptr<const BroadcastSample> s) {
            std::lock_guard<std::mutex> lock(mutex);
            ++frames;
            width = s->imageBuffer->width();
            height = s->imageBuffer->height();
            cv.notify_all();
          },
          &error)) {
    std::printf("cannot start: %s\n", error.c_str());
    return 1;
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return frames >= 10 || ended; });
  }
  source.stop();
  if (frames >= 10) {
    std::printf("frames %d %dx%d\n", frames, width, height);
    return 0;
  }
  std::printf("ended: %s\n", ended ? ended->c_str() : "no frames within 20 s");
  return 1;
}
