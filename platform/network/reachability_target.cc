/*
 * Listens on a routing netlink socket and treats any message as a hint to look at the interfaces
 * again. Scheduling opens the socket and hands it to the run loop; when it turns readable, the
 * queue is drained, the flags are computed from a fresh snapshot and the callback gets them. The
 * messages themselves are never parsed.
 */
#include "platform/network/reachability_target.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/network/local_interfaces.h"
#include "platform/runloop/run_loop.h"

namespace platform {

struct LinkLocalReachability::Watch {
  RunLoop* loop = nullptr;
  std::string mode;
  int fd = -1;
  std::shared_ptr<FdSource> source;

  // The source is invalidated before the descriptor closes, so the loop is not left watching a
  // number the system may reuse.
  ~Watch() {
    if (source) source->invalidate();
    if (fd >= 0) close(fd);
  }
};

LinkLocalReachability::LinkLocalReachability() : callback_(std::make_shared<Callback>()) {}

LinkLocalReachability::~LinkLocalReachability() = default;

uint32_t LinkLocalReachability::flagsFor(bool hasLocalNetwork) {
  return hasLocalNetwork ? (kReachabilityReachable | kReachabilityIsDirect) : 0;
}

// Works without being scheduled, as it uses no state of the object. An empty snapshot gives flags
// of 0.
bool LinkLocalReachability::getFlags(uint32_t* flags) {
  *flags = flagsFor(LocalInterfaces::hasLocalNetwork(LocalInterfaces::snapshot()));
  return true;
}

bool LinkLocalReachability::setCallback(Callback callback) {
  // A new holder, so a dispatch running the old callback keeps it alive.
  callback_ = std::make_shared<Callback>(std::move(callback));
  return true;
}

bool LinkLocalReachability::scheduleWithRunLoop(RunLoop& loop, std::string_view mode) {
  if (watch_) return false;
  // Non-blocking mode is what lets the drain loop in readKernelMessages() end instead of stalling
  // the run loop.
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct sockaddr_nl address = {};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  auto watch = std::make_unique<Watch>();
  watch->loop = &loop;
  watch->mode = std::string(mode);
  // From here Watch closes the descriptor; the bind failure above had to do it by hand.
  watch->fd = fd;
  watch->source = FdSource::create(fd, FdSource::Interest::kPersistent,
                                   [this](FdSource&, uint32_t) { readKernelMessages(); });
  watch->source->enableCallbacks(kFdRead);
  loop.addFdSource(watch->source, mode);
  watch_ = std::move(watch);
  return true;
}

bool LinkLocalReachability::unscheduleFromRunLoop(RunLoop& loop, std::string_view mode) {
  // Both the loop and the mode must match those given when scheduling, or the watch stays in
  // place.
  if (!watch_ || watch_->loop != &loop || watch_->mode != mode) return false;
  watch_.reset();
  return true;
}

void LinkLocalReachability::readKernelMessages() {
  // Which message came matters little: any link, address or route change may
  // move the answer, so drain them all and read the interfaces once.
  char buffer[8192];
  for (;;) {
    const ssize_t got = recv(watch_->fd, buffer, sizeof buffer, 0);
    // A message longer than the buffer is cut short, which is harmless because its contents are
    // ignored.
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    break;  // EAGAIN: drained; ENOBUFS: messages were lost, reading again covers them
  }
  uint32_t flags = 0;
  getFlags(&flags);
  // This local reference keeps the function alive if it calls setCallback() on this object while
  // running.
  auto callback = callback_;
  if (*callback) (*callback)(flags);
}

}  // namespace platform
