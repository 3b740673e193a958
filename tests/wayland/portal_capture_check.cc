// Captures a few frames of the desktop's screen through its portal and says
// what came: "frames N WxH", the colours of the last picture's top and
// bottom quarters ("top Y U V", "bottom Y U V"), and the restore token
// the portal handed back ("token T"), with exit status 0; or the reason the
// source ended and 1. The restore token offered is $BEAMTIDE_RESTORE_TOKEN.
// With --expect-gnome-picture it also checks the picture gnome_desktop.py
// shows, upright (a reddish top above a bluish bottom), and that the portal
// handed back the token offered; exit status 1 when either is wrong.
// The real-compositor check (gnome_desktop.py) runs it inside a headless
// GNOME session.
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/replaykit/portal_screen_source.h"

int main(int argc, char** argv) {
  const bool expect_gnome = argc > 1 && std::string(argv[1]) == "--expect-gnome-picture";
  using platform::replaykit::BroadcastSample;
  std::mutex mutex;
  std::condition_variable cv;
  int frames = 0;
  int width = 0, height = 0;
  std::optional<std::string> ended;
  std::shared_ptr<const BroadcastSample> last;
  std::string saved;
  platform::replaykit::PortalScreenSource::Options options;
  options.loadToken = []() -> std::optional<std::string> {
    const char* token = std::getenv("BEAMTIDE_RESTORE_TOKEN");
    if (token == nullptr) return std::nullopt;
    return std::string(token);
  };
  options.saveToken = [&](const std::string& token) { saved = token; };
  platform::replaykit::PortalScreenSource source(options);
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
            last = s;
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
    const auto& b = *last->imageBuffer;
    // Cb and Cr at the middle of a row.
    auto chroma = [&](int y) {
      const uint8_t* uv = b.planeBaseAddress(1) + static_cast<size_t>(y / 2) * b.planeBytesPerRow(1);
      const int x = (b.width() / 2) & ~1;
      return std::pair<int, int>{uv[x], uv[x + 1]};
    };
    const auto [top_cb, top_cr] = chroma(b.height() / 8);
    const auto [bottom_cb, bottom_cr] = chroma(b.height() * 7 / 8);
    std::printf("top Cb %d Cr %d, bottom Cb %d Cr %d\n", top_cb, top_cr, bottom_cb, bottom_cr);
    std::printf("token %s\n", saved.c_str());
    if (!expect_gnome) return 0;
    const char* offered = std::getenv("BEAMTIDE_RESTORE_TOKEN");
    const bool upright = top_cr > top_cb + 20 && bottom_cb > bottom_cr + 20;
    const bool same_token = offered != nullptr && saved == offered;
    if (!upright) std::printf("not the desktop's picture upright\n");
    if (!same_token) std::printf("the portal did not hand back the token offered\n");
    if (b.width() != 1280 || b.height() != 720) std::printf("not the monitor's size\n");
    return upright && same_token && b.width() == 1280 && b.height() == 720 ? 0 : 1;
  }
  std::printf("ended: %s\n", ended ? ended->c_str() : "no frames within 20 s");
  return 1;
}
