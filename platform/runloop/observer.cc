/*
 * Filters a loop's activity notifications by validity and mask before calling the observer's
 * callback.
 */
#include "platform/runloop/observer.h"

namespace platform {

std::shared_ptr<Observer> Observer::create(uint32_t activities, bool repeats, int order,
                                           Callback callback) {
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<Observer>(
      new Observer(activities, repeats, order, std::move(callback)));
}

Observer::Observer(uint32_t activities, bool repeats, int order, Callback callback)
    : activities_(activities), repeats_(repeats), order_(order), callback_(std::move(callback)) {}

Observer::~Observer() = default;

void Observer::invalidate() { valid_ = false; }

void Observer::notify(Activity activity) {
  if (!valid_ || (activities_ & activity) == 0) return;
  // Cleared before the callback, so a nested run inside it cannot notify a one-shot observer
  // again.
  if (!repeats_) valid_ = false;
  if (callback_) callback_(*this, activity);
}

}  // namespace platform
