/*
 * Moves settings between the shared store and the view. Loading turns a stored value into a
 * segment, and a change turns the segment back into a value. The stream settings pass through
 * save(), which refuses them while a broadcast runs and has the control put back; the analytics
 * switch has its own path without that check. Reset goes through the same change methods once it
 * is confirmed. Work that finishes later, such as a restore or an answered question, checks alive_
 * before it touches the presenter.
 */
#include "app/settings_presenter.h"

#include <algorithm>
#include <cstdio>

#include "app/shared_settings.h"
#include "platform/analytics/analytics.h"
#include "platform/foundation/user_defaults.h"

namespace app {
namespace {

using platform::UserDefaults;

// The fallback is a segment too, not a value, and is not checked itself, so it must lie within the
// array. With the resolutions 480, 720 and 1080 and fallback 1, segment 2 gives 1080, while -1 and
// 9 give 720.
template <typename Array>
auto ValueAt(const Array& values, int segment, int fallbackSegment) {
  if (segment < 0 || segment >= static_cast<int>(values.size())) return values[fallbackSegment];
  return values[segment];
}

// The reverse of ValueAt: 1080 gives segment 2, and 900, which isn't in the list, gives the
// fallback 1. The match is exact; the nearest value is not looked for.
template <typename Array, typename T>
int SegmentOf(const Array& values, const T& value, int fallbackSegment) {
  auto it = std::find(values.begin(), values.end(), value);
  return it == values.end() ? fallbackSegment : static_cast<int>(it - values.begin());
}

// Opens the store for one read or write: nothing is cached between them.
std::unique_ptr<UserDefaults> Store() { return UserDefaults::Open(settings::kSharedSuite); }

// A failed write is only printed to stderr; the caller isn't told.
void Report(const UserDefaults& store) {
  if (!store.synchronize()) std::fprintf(stderr, "vantaro: %s\n", store.lastError().c_str());
}

}  // namespace

int64_t SettingsPresenter::ResolutionForSegment(int segment) {
  return ValueAt(settings::kResolutions, segment, settings::kDefaultResolutionSegment);
}
int64_t SettingsPresenter::FramerateForSegment(int segment) {
  return ValueAt(settings::kFramerates, segment, settings::kDefaultFramerateSegment);
}
std::string SettingsPresenter::FilterForSegment(int segment) {
  if (segment < 0 || segment >= static_cast<int>(settings::kFilters.size())) return "";
  return std::string(settings::kFilters[segment]);
}
int64_t SettingsPresenter::DelayForSegment(int segment) {
  return ValueAt(settings::kDelays, segment, settings::kDefaultDelaySegment);
}

SettingsPresenter::SettingsPresenter(SettingsView& view, Scheduler& scheduler, Alerts& alerts,
                                     const BroadcastLauncher& launcher,
                                     platform::analytics::Analytics& analytics)
    : view_(view), scheduler_(scheduler), alerts_(alerts), launcher_(launcher),
      analytics_(analytics) {}

// The weak pointers in waiting blocks expire together with alive_. Setting it to false also stops
// a block in case something still holds the shared pointer.
SettingsPresenter::~SettingsPresenter() { *alive_ = false; }

// Analytics is loaded apart from the rest because it isn't a Control: those are the settings that
// a broadcast locks.
void SettingsPresenter::viewWillAppear() {
  for (Control c : {Control::kAudio, Control::kResolution, Control::kFramerate, Control::kFilter,
                    Control::kDelay}) {
    load(c);
  }
  loadAnalytics();
}

void SettingsPresenter::load(Control control) {
  auto store = Store();
  // Without a store the control keeps what it shows, which in a new dialog is the segment it was
  // built with.
  if (!store) return;
  switch (control) {
    case Control::kAudio:
      view_.setAudio(store->boolForKey(settings::kAudio));
      return;
    case Control::kResolution:
      view_.setResolutionSegment(SegmentOf(settings::kResolutions,
                                           store->integerForKey(settings::kResolution),
                                           settings::kDefaultResolutionSegment));
      return;
    case Control::kFramerate:
      view_.setFramerateSegment(SegmentOf(settings::kFramerates,
                                          store->integerForKey(settings::kFramerate),
                                          settings::kDefaultFramerateSegment));
      return;
    case Control::kFilter: {
      // Only a text names a filter; a number or boolean stored here does not.
      auto value = store->objectForKey(settings::kFilter);
      std::string filter = value && value->is_string() ? value->get<std::string>() : "";
      view_.setFilterSegment(
          SegmentOf(settings::kFilters, std::string_view(filter), settings::kDefaultFilterSegment));
      return;
    }
    case Control::kDelay:
      view_.setDelaySegment(SegmentOf(settings::kDelays, store->integerForKey(settings::kDelay),
                                      settings::kDefaultDelaySegment));
      return;
  }
}

void SettingsPresenter::loadAnalytics() {
  auto store = Store();
  // Unlike load(), this always sets the switch: without a store it shows off.
  view_.setAnalytics(store && store->boolForKey(settings::kAnalyticsEnabled));
}

// The control already shows the refused choice, so the stored value is loaded back after a short
// delay. With 15 stored and 60 picked, the frame rate shows segment 4 for 0.1 s and then returns
// to 0. The delay counts from the change and doesn't wait for the alert to be answered.
bool SettingsPresenter::refuseWhileCaptured(Control control) {
  if (!isCaptured()) return false;
  std::weak_ptr<bool> alive = alive_;
  scheduler_.after(kRestoreDelaySeconds, [this, alive, control] {
    auto live = alive.lock();
    if (live && *live) load(control);
  });
  alerts_.show({"Beamtide", "Please stop Beamtide to change this setting.",
                {{"OK", AlertAction::Style::kCancel}}},
               [](int) {});
  return true;
}

// The one gate for all stream settings. The check comes before the store is opened, so a refused
// change writes nothing. write is called before save() returns, never kept.
void SettingsPresenter::save(Control control,
                             const std::function<void(platform::UserDefaults&)>& write) {
  if (refuseWhileCaptured(control)) return;
  if (auto store = Store()) {
    write(*store);
    Report(*store);
  }
}

void SettingsPresenter::audioChanged(bool on) {
  save(Control::kAudio, [on](UserDefaults& s) { s.setBool(settings::kAudio, on); });
}

void SettingsPresenter::resolutionChanged(int segment) {
  save(Control::kResolution, [segment](UserDefaults& s) {
    s.setInteger(settings::kResolution, ResolutionForSegment(segment));
  });
}

void SettingsPresenter::framerateChanged(int segment) {
  save(Control::kFramerate, [segment](UserDefaults& s) {
    s.setInteger(settings::kFramerate, FramerateForSegment(segment));
  });
}

void SettingsPresenter::filterChanged(int segment) {
  save(Control::kFilter,
       [segment](UserDefaults& s) { s.setString(settings::kFilter, FilterForSegment(segment)); });
}

void SettingsPresenter::delayChanged(int segment) {
  save(Control::kDelay,
       [segment](UserDefaults& s) { s.setInteger(settings::kDelay, DelayForSegment(segment)); });
}

// Doesn't use save(), so a running broadcast can't refuse it. Collection is switched even when the
// store can't be opened.
void SettingsPresenter::analyticsChanged(bool on) {
  if (auto store = Store()) {
    store->setBool(settings::kAnalyticsEnabled, on);
    Report(*store);
  }
  analytics_.setCollectionEnabled(on);
}

void SettingsPresenter::resetClicked() {
  if (refuseResetWhileCaptured()) return;
  // Every setting goes at once, so the person confirms first; closing the
  // question keeps them.
  std::weak_ptr<bool> alive = alive_;
  alerts_.show({"Reset Settings", "Reset all settings to their default values?",
                {{"Reset"}, {"Cancel", AlertAction::Style::kCancel}}},
               [this, alive](int action) {
                 // The answer is the position in the list of actions: 0 is Reset, 1 is Cancel.
                 // Anything but 0 keeps the settings, including closing the question.
                 if (alive.expired() || action != 0) return;
                 // A broadcast may have started while the question was up.
                 if (refuseResetWhileCaptured()) return;
                 reset();
               });
}

// Needs no restore, unlike refuseWhileCaptured(): the controls haven't moved when a reset is
// refused.
bool SettingsPresenter::refuseResetWhileCaptured() {
  if (!isCaptured()) return false;
  alerts_.show({"Beamtide", "Please stop Beamtide to reset all settings to default values.",
                {{"OK", AlertAction::Style::kCancel}}},
               [](int) {});
  return true;
}

// Both halves are needed: setting the view saves nothing, and the change methods leave the view
// alone when they succeed. Only the keys of these six settings are written, so anything else in
// the store stays.
void SettingsPresenter::reset() {
  view_.setResolutionSegment(settings::kDefaultResolutionSegment);
  view_.setFramerateSegment(settings::kDefaultFramerateSegment);
  view_.setFilterSegment(settings::kDefaultFilterSegment);
  view_.setDelaySegment(settings::kDefaultDelaySegment);
  view_.setAudio(true);
  view_.setAnalytics(true);
  resolutionChanged(settings::kDefaultResolutionSegment);
  framerateChanged(settings::kDefaultFramerateSegment);
  filterChanged(settings::kDefaultFilterSegment);
  delayChanged(settings::kDefaultDelaySegment);
  audioChanged(true);
  analyticsChanged(true);
}

}  // namespace app
