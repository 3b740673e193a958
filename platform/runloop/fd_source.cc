#include "platform/runloop/fd_source.h"

namespace platform {

std::shared_ptr<FdSource> FdSource::create(int fd, Interest interest, Callback callback,
                                           int order) {
  return std::shared_ptr<FdSource>(new FdSource(fd, interest, std::move(callback), order));
}

FdSource::FdSource(int fd, Interest interest, Callback callback, int order)
    : fd_(fd), interest_(interest), order_(order), callback_(std::move(callback)) {}

FdSource::~FdSource() = default;

void FdSource::enableCallbacks(uint32_t events) {
  if (!valid_) return;
  enabled_ |= events & (kFdRead | kFdWrite);
}

void FdSource::disableCallbacks(uint32_t events) { enabled_ &= ~events; }

void FdSource::invalidate() {
  valid_ = false;
  enabled_ = 0;
}

bool FdSource::dispatch(uint32_t readyEvents) {
  const uint32_t fired = readyEvents & enabled_;
  if (!valid_ || fired == 0) return false;
  if (interest_ == Interest::kOneShot) enabled_ &= ~fired;
  if (callback_) callback_(*this, fired);
  return true;
}

}  // namespace platform
