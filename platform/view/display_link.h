#ifndef PLATFORM_VIEW_DISPLAY_LINK_H_
#define PLATFORM_VIEW_DISPLAY_LINK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/runloop/run_loop.h"
#include "platform/runloop/timer.h"
#include "platform/view/view.h"

namespace platform {

// Calls its target once per refresh of a screen (every frameInterval-th
// refresh when that is above 1) on the run loop it was added to: a repeating
// timer at the screen's refresh rate. Holds the target strongly; the target
// should hold what it drives weakly. Loop thread.
class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
 public:
  using Target = std::function<void(DisplayLink&)>;

  static std::shared_ptr<DisplayLink> create(const Screen& screen, Target target);
  ~DisplayLink();

  void addToRunLoop(RunLoop& loop, std::string_view mode);
  bool isPaused() const { return paused_; }
  void setPaused(bool paused);
  // 0 and 1 both mean every refresh.
  int64_t frameInterval() const { return frame_interval_; }
  void setFrameInterval(int64_t interval);
  // Host-clock seconds of the refresh being handled (the loop's clock).
  double timestamp() const { return timestamp_; }
  // Stops for good and drops the target.
  void invalidate();
  bool isValid() const { return valid_; }

 private:
  DisplayLink(const Screen& screen, Target target);
  void Fire(Timer& timer);
  void Reschedule();

  const double refresh_rate_;
  Target target_;
  RunLoop* loop_ = nullptr;
  std::string mode_;
  std::shared_ptr<Timer> timer_;
  bool paused_ = false;
  bool valid_ = true;
  int64_t frame_interval_ = 0;
  double timestamp_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_VIEW_DISPLAY_LINK_H_
