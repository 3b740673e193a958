/*
 * Keeps each source's enabled kinds and filters the readiness a loop reports through them before
 * calling back. A call that really changes the kinds or validity moves a per-thread counter; one
 * that alters nothing leaves it still, as does enabling read twice.
 */
#include "platform/runloop/fd_source.h"

namespace platform {

namespace {
// Per thread: FdSources, like the loops that serve them, belong to one.
thread_local uint64_t t_interestGeneration = 0;
}  // namespace

uint64_t FdSource::interestGeneration() { return t_interestGeneration; }
void FdSource::noteInterestChanged() { ++t_interestGeneration; }

std::shared_ptr<FdSource> FdSource::create(int fd, Interest interest, Callback callback,
                                           int order) {
  return std::shared_ptr<FdSource>(new FdSource(fd, interest, std::move(callback), order));
}

FdSource::FdSource(int fd, Interest interest, Callback callback, int order)
    : fd_(fd), interest_(interest), order_(order), callback_(std::move(callback)) {}

// Counted even if the source was already invalid.
FdSource::~FdSource() { noteInterestChanged(); }

void FdSource::enableCallbacks(uint32_t events) {
  if (!valid_) return;
  const uint32_t enabled = enabled_ | (events & (kFdRead | kFdWrite));
  if (enabled == enabled_) return;
  enabled_ = enabled;
  noteInterestChanged();
}

void FdSource::disableCallbacks(uint32_t events) {
  const uint32_t enabled = enabled_ & ~events;
  if (enabled == enabled_) return;
  enabled_ = enabled;
  noteInterestChanged();
}

void FdSource::invalidate() {
  if (!valid_) return;
  valid_ = false;
  enabled_ = 0;
  noteInterestChanged();
}

bool FdSource::dispatch(uint32_t readyEvents) {
  const uint32_t fired = readyEvents & enabled_;
  if (!valid_ || fired == 0) return false;
  // Disabled before the callback, so a kind the callback enables again stays enabled. If both
  // kinds are enabled and only read is ready, write remains enabled.
  if (interest_ == Interest::kOneShot) disableCallbacks(fired);
  if (callback_) callback_(*this, fired);
  return true;
}

}  // namespace platform
