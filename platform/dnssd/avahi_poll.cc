/*
 * Implements Avahi's poll interface on top of a RunLoop. The adapter's constructor fills a table
 * of C function pointers with the static functions of AvahiPollCallbacks, and Avahi calls these to
 * create, change and free its watches and timeouts. A watch wraps an FdSource and a timeout wraps
 * a loop timer; when either fires, its lambda calls back into Avahi with the stored userdata.
 * These lambdas hold raw pointers, so both free functions invalidate the source or timer before
 * deleting the object.
 */
#include "platform/dnssd/avahi_poll.h"

#include <sys/time.h>

#include <memory>

#include "platform/runloop/run_loop.h"

// Avahi's handle types are only declared by its headers; the poll provider
// defines them.
struct AvahiWatch {
  platform::AvahiPollAdapter* adapter;
  std::shared_ptr<platform::FdSource> source;
  AvahiWatchCallback callback;
  void* userdata;
  // What the source last fired with, zero until the first event; it is not reset after the
  // callback returns.
  AvahiWatchEvent lastEvents;
};

struct AvahiTimeout {
  platform::AvahiPollAdapter* adapter;
  // Null while the timeout is disarmed.
  std::shared_ptr<platform::Timer> timer;
  AvahiTimeoutCallback callback;
  void* userdata;
};

namespace platform {

namespace {

// Hang-up and error have no flag of their own on the loop's side here, so asking for either
// watches for reading. On the way back toAvahiEvents() yields only IN and OUT.
uint32_t toFdEvents(AvahiWatchEvent events) {
  uint32_t out = 0;
  if (events & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR)) out |= kFdRead;
  if (events & AVAHI_WATCH_OUT) out |= kFdWrite;
  return out;
}

AvahiWatchEvent toAvahiEvents(uint32_t fired) {
  int out = 0;
  if (fired & kFdRead) out |= AVAHI_WATCH_IN;
  if (fired & kFdWrite) out |= AVAHI_WATCH_OUT;
  return static_cast<AvahiWatchEvent>(out);
}

// The delay from now until the absolute wall-clock time `tv`; never negative.
Duration delayUntil(const struct timeval* tv) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Widened to 64 bits before multiplying, and the microsecond part may be negative: from 10.9 s
  // to 12.1 s gives 2 * 1000000 + (100000 - 900000) = 1200000 microseconds. A time already past
  // ends up as zero.
  const int64_t micros = (static_cast<int64_t>(tv->tv_sec) - now.tv_sec) * 1000000 +
                         (static_cast<int64_t>(tv->tv_usec) - now.tv_usec);
  return micros > 0 ? std::chrono::microseconds(micros) : Duration::zero();
}

}  // namespace

struct AvahiPollCallbacks {
  static AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event,
                              AvahiWatchCallback callback, void* userdata) {
    auto* adapter = static_cast<AvahiPollAdapter*>(api->userdata);
    // Made with a null source first, because the source's lambda has to capture the watch's
    // address.
    auto* watch = new AvahiWatch{adapter, nullptr, callback, userdata, static_cast<AvahiWatchEvent>(0)};
    // The callback reaches the watch through a raw pointer: Avahi frees the
    // watch only through watchFree, which invalidates the source first, and
    // the loop drops events of a source invalidated earlier in its dispatch.
    watch->source = FdSource::create(fd, FdSource::Interest::kPersistent,
                                     [watch](FdSource&, uint32_t fired) {
                                       watch->lastEvents = toAvahiEvents(fired);
                                       // Everything the call needs is copied out beforehand, as
                                       // the callback may free the watch.
                                       AvahiWatchCallback cb = watch->callback;
                                       void* data = watch->userdata;
                                       const int watchedFd = watch->source->fd();
                                       cb(watch, watchedFd, watch->lastEvents, data);
                                       // `watch` may be freed now.
                                     });
    watch->source->enableCallbacks(toFdEvents(event));
    adapter->loop_.addFdSource(watch->source, kCommonModes);
    ++adapter->live_;
    return watch;
  }

  static void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
    // Both interests are cleared first so that `event` replaces the old set: a change from IN to
    // OUT leaves only writing enabled.
    watch->source->disableCallbacks(kFdRead | kFdWrite);
    watch->source->enableCallbacks(toFdEvents(event));
  }

  static AvahiWatchEvent watchGetEvents(AvahiWatch* watch) { return watch->lastEvents; }

  static void watchFree(AvahiWatch* watch) {
    watch->source->invalidate();
    --watch->adapter->live_;
    delete watch;
  }

  // Shared by creation and update: it cancels the timer in place, so a timeout has at most one
  // pending, then schedules a new one. A null `tv` stops after the cancelling and leaves the
  // timeout disarmed.
  static void arm(AvahiTimeout* timeout, const struct timeval* tv) {
    if (timeout->timer) {
      timeout->timer->invalidate();
      timeout->timer.reset();
    }
    if (tv == nullptr) return;
    timeout->timer = timeout->adapter->loop_.scheduleTimer(
        delayUntil(tv), Duration::zero(),
        [timeout](Timer&) {
          // One-shot: the timer is already invalid; Avahi may re-arm or free
          // the timeout from inside.
          timeout->callback(timeout, timeout->userdata);
        },
        kCommonModes);
  }

  static AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* tv,
                                  AvahiTimeoutCallback callback, void* userdata) {
    auto* adapter = static_cast<AvahiPollAdapter*>(api->userdata);
    auto* timeout = new AvahiTimeout{adapter, nullptr, callback, userdata};
    arm(timeout, tv);
    ++adapter->live_;
    return timeout;
  }

  // The handle stays the same across updates; only the loop timer inside it is replaced.
  static void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* tv) { arm(timeout, tv); }

  static void timeoutFree(AvahiTimeout* timeout) {
    if (timeout->timer) timeout->timer->invalidate();
    --timeout->adapter->live_;
    delete timeout;
  }
};

// The table stores this object's address, from which watchNew() and timeoutNew() find the loop, so
// the adapter must stay at one address while a client uses the table.
AvahiPollAdapter::AvahiPollAdapter(RunLoop& loop) : loop_(loop) {
  poll_.userdata = this;
  poll_.watch_new = &AvahiPollCallbacks::watchNew;
  poll_.watch_update = &AvahiPollCallbacks::watchUpdate;
  poll_.watch_get_events = &AvahiPollCallbacks::watchGetEvents;
  poll_.watch_free = &AvahiPollCallbacks::watchFree;
  poll_.timeout_new = &AvahiPollCallbacks::timeoutNew;
  poll_.timeout_update = &AvahiPollCallbacks::timeoutUpdate;
  poll_.timeout_free = &AvahiPollCallbacks::timeoutFree;
}

// Frees no watches or timeouts. They go through the free callbacks, which write to live_, so the
// client has to be freed while the adapter still exists.
AvahiPollAdapter::~AvahiPollAdapter() = default;

}  // namespace platform
