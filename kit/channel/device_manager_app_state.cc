/*
 * Keeps one background flag and a list of weak references, and turns a change of the flag into one
 * call to each observer still alive at its turn.
 */
#include "kit/channel/device_manager_app_state.h"

#include <algorithm>

LYRAppState& LYRAppState::shared() {
  // Left undeleted, so it outlives static destructors.
  static LYRAppState* state = new LYRAppState();
  return *state;
}

void LYRAppState::setInBackground(bool inBackground) {
  if (in_background_ == inBackground) return;
  in_background_ = inBackground;
  std::vector<std::weak_ptr<LYRAppStateObserver>> snapshot = observers_;
  for (const auto& weak : snapshot) {
    auto observer = weak.lock();
    if (!observer) continue;
    if (inBackground) {
      observer->appDidEnterBackground();
    } else {
      observer->appWillEnterForeground();
    }
  }
}

void LYRAppState::addObserver(const std::shared_ptr<LYRAppStateObserver>& observer) {
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : observers_) {
    if (weak.lock() == observer) return;
  }
  observers_.push_back(observer);
}

void LYRAppState::removeObserver(const LYRAppStateObserver* observer) {
  std::erase_if(observers_, [observer](const auto& weak) {
    auto strong = weak.lock();
    // An observer that removes itself from its destructor can no longer be locked, so its entry
    // goes as expired.
    return !strong || strong.get() == observer;
  });
}
