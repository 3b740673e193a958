#ifndef PLATFORM_DNSSD_AVAHI_POLL_H_
#define PLATFORM_DNSSD_AVAHI_POLL_H_

#include <avahi-common/watch.h>

namespace platform {

class RunLoop;

// Drives the Avahi client library from one of our run loops: Avahi's watches
// become descriptor sources and its timeouts become timers, all in the
// loop's common modes. Avahi states its timeouts as absolute wall-clock
// times; they are turned into delays on the loop's own clock when set, so a
// stepped wall clock after that changes nothing.
//
// Lives on the loop's thread and must outlive every Avahi object made with
// it (the Avahi client frees its watches and timeouts when it is freed).
// Avahi may free a watch or timeout from inside its own callback.
class AvahiPollAdapter {
 public:
  explicit AvahiPollAdapter(RunLoop& loop);
  AvahiPollAdapter(const AvahiPollAdapter&) = delete;
  AvahiPollAdapter& operator=(const AvahiPollAdapter&) = delete;
  ~AvahiPollAdapter();

  const AvahiPoll* poll() const { return &poll_; }
  RunLoop& loop() const { return loop_; }
  // Watches and timeouts not yet freed; lets tests find leaks.
  int liveObjectsForTesting() const { return live_; }

 private:
  friend struct AvahiPollCallbacks;
  RunLoop& loop_;
  AvahiPoll poll_;
  int live_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_DNSSD_AVAHI_POLL_H_
