#ifndef PLATFORM_DISPATCH_APP_STATE_OBSERVER_H_
#define PLATFORM_DISPATCH_APP_STATE_OBSERVER_H_

#include <functional>
#include <memory>

#include "platform/dispatch/app_notifications.h"

namespace platform::dispatch {

// The life-cycle events for an object that lives on the main thread: each
// event reaches it there, at once when it was posted on the main thread,
// else through the main run loop, and only while the object is alive (it is
// held weakly). Observing ends when the handle is destroyed; an event
// already carried over to the main loop still arrives if the object lives.
class AppStateObserver {
 public:
  // `didEnterBackground` and `willEnterForeground` are members of T.
  template <typename T>
  static std::unique_ptr<AppStateObserver> onMainThread(std::weak_ptr<T> target,
                                                        void (T::*didEnterBackground)(),
                                                        void (T::*willEnterForeground)()) {
    auto call = [target](void (T::*method)()) {
      return [target, method] {
        if (auto strong = target.lock()) ((*strong).*method)();
      };
    };
    return std::unique_ptr<AppStateObserver>(
        new AppStateObserver(call(didEnterBackground), call(willEnterForeground)));
  }

  ~AppStateObserver();
  AppStateObserver(const AppStateObserver&) = delete;
  AppStateObserver& operator=(const AppStateObserver&) = delete;

 private:
  AppStateObserver(std::function<void()> didEnterBackground,
                   std::function<void()> willEnterForeground);

  AppNotifications::Token background_ = 0;
  AppNotifications::Token foreground_ = 0;
};

}  // namespace platform::dispatch

#endif  // PLATFORM_DISPATCH_APP_STATE_OBSERVER_H_
