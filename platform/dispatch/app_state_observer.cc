/*
 * Ties a pair of callbacks to the life-cycle events and moves them to the main thread.
 * Construction registers one wrapped block per event, and destruction removes both by their
 * tokens.
 */
#include "platform/dispatch/app_state_observer.h"

#include <utility>

#include "platform/runloop/run_loop.h"

namespace platform::dispatch {

namespace {

// The block as an observer: run here on the main thread, else posted there.
AppNotifications::Block OnMain(std::function<void()> block) {
  // The thread is tested at each post, not at registration, because the hub runs blocks on
  // whichever thread posts.
  return [block = std::move(block)] {
    if (platform::isMainThread()) {
      block();
    } else {
      platform::postToMain(block);
    }
  };
}

}  // namespace

AppStateObserver::AppStateObserver(std::function<void()> didEnterBackground,
                                   std::function<void()> willEnterForeground)
    : background_(AppNotifications::addObserver(AppNotification::kDidEnterBackground,
                                                OnMain(std::move(didEnterBackground)))),
      foreground_(AppNotifications::addObserver(AppNotification::kWillEnterForeground,
                                                OnMain(std::move(willEnterForeground)))) {}

AppStateObserver::~AppStateObserver() {
  // Once both removals return, neither wrapper can start again or still be running on another
  // thread.
  AppNotifications::removeObserver(background_);
  AppNotifications::removeObserver(foreground_);
}

}  // namespace platform::dispatch
