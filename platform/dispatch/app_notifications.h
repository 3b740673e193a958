#ifndef PLATFORM_DISPATCH_APP_NOTIFICATIONS_H_
#define PLATFORM_DISPATCH_APP_NOTIFICATIONS_H_

#include <cstdint>
#include <functional>

namespace platform::dispatch {

// The application's life-cycle events: it moved to the background (the
// person stopped looking at it; the system may suspend it) or is about to
// come back to the foreground.
enum class AppNotification {
  kDidEnterBackground,
  kWillEnterForeground,
};

// A process-wide hub for the life-cycle events. The program hosting the
// application posts them when its window system reports the change (and
// tests post them to stand in for it); anyone may observe.
//
// Observer blocks run on the posting thread, synchronously, in the order
// they were added, over a snapshot taken when the post began, with no lock
// of the hub held: a block may add or remove observers (its own included).
// Once removeObserver returns, the block does not start again, and if it was
// running on another thread that run has ended (a block removing itself
// from inside its own run returns at once). Thread-safe.
class AppNotifications {
 public:
  using Token = uint64_t;
  using Block = std::function<void()>;

  // Never 0.
  static Token addObserver(AppNotification name, Block block);
  // Unknown or already removed tokens are ignored.
  static void removeObserver(Token token);
  static void post(AppNotification name);
};

}  // namespace platform::dispatch

#endif  // PLATFORM_DISPATCH_APP_NOTIFICATIONS_H_
