#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/alerts.h"
#include "app/broadcast_launcher.h"
#include "app/scheduler.h"

namespace platform {
class UserDefaults;
namespace analytics {
class Analytics;
}
}  // namespace platform

namespace app {

// What the settings screen shows; the Qt dialog implements it. Segments
// count from 0; -1 selects none.
class SettingsView {
 public:
  virtual ~SettingsView() = default;
  virtual void setAudio(bool on) = 0;
  virtual void setResolutionSegment(int segment) = 0;
  virtual void setFramerateSegment(int segment) = 0;
  virtual void setFilterSegment(int segment) = 0;
  virtual void setDelaySegment(int segment) = 0;
  virtual void setAnalytics(bool on) = 0;
};

// The settings screen's logic: every control reads its value from the
// shared store when the screen appears and writes it back at once when the
// person changes it. The broadcast host reads the store only when a
// broadcast starts, so stream changes are refused while one runs (the
// control goes back to the stored value); the analytics switch is saved in
// any case and takes effect at once.
//
// A stored value outside a control's set (written by hand, or by an older
// version) selects the segment of the value the broadcast host falls back
// to, so the screen shows what will really be used; nothing is written until
// the person changes a control.
//
// Main thread; owned by the settings dialog.
class SettingsPresenter {
 public:
  static constexpr double kRestoreDelaySeconds = 0.1;

  SettingsPresenter(SettingsView& view, Scheduler& scheduler, Alerts& alerts,
                    const BroadcastLauncher& launcher, platform::analytics::Analytics& analytics);
  ~SettingsPresenter();

  void viewWillAppear();

  void audioChanged(bool on);
  void resolutionChanged(int segment);
  void framerateChanged(int segment);
  void filterChanged(int segment);
  void delayChanged(int segment);
  void analyticsChanged(bool on);
  // Asks first; the defaults are written only when the person confirms.
  void resetClicked();

  // What a segment stands for, and back. Segments outside a control's range
  // save the first-run default (the filter: the empty text).
  static int64_t ResolutionForSegment(int segment);
  static int64_t FramerateForSegment(int segment);
  static std::string FilterForSegment(int segment);
  static int64_t DelayForSegment(int segment);

 private:
  enum class Control { kAudio, kResolution, kFramerate, kFilter, kDelay };

  bool isCaptured() const { return launcher_.isRunning(); }
  // Refuses a stream change while a broadcast runs: true when refused.
  bool refuseWhileCaptured(Control control);
  void load(Control control);
  // Writes one stream control's value unless a broadcast runs.
  void save(Control control, const std::function<void(platform::UserDefaults&)>& write);
  void loadAnalytics();
  bool refuseResetWhileCaptured();
  void reset();

  SettingsView& view_;
  Scheduler& scheduler_;
  Alerts& alerts_;
  const BroadcastLauncher& launcher_;
  platform::analytics::Analytics& analytics_;
  // Shared with delayed blocks, which do nothing once the screen is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
