#ifndef PLATFORM_NETWORK_REACHABILITY_TARGET_H_
#define PLATFORM_NETWORK_REACHABILITY_TARGET_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace platform {

class RunLoop;

// Reachability flag bits.
enum ReachabilityFlag : uint32_t {
  kReachabilityReachable = 0x2,
  kReachabilityConnectionRequired = 0x4,
  kReachabilityIsDirect = 0x20000,
  kReachabilityIsWWAN = 0x40000,
};

// Watches whether a network destination is reachable and reports its flags
// whenever the network may have changed, on the run loop it is scheduled on:
// also when the flags stayed the same, because a caller that reads more than
// the flags (which Wi-Fi base station the host is attached to) must look
// again after a roam that leaves them as they were. The reachability monitor
// takes one, so tests can script network changes.
class ReachabilityTarget {
 public:
  using Callback = std::function<void(uint32_t flags)>;
  virtual ~ReachabilityTarget() = default;

  // Replaces the change callback (an empty one removes it).
  virtual bool setCallback(Callback callback) = 0;
  // Starts watching on `loop` in `mode`; false when watching cannot start.
  // Scheduling while scheduled fails.
  virtual bool scheduleWithRunLoop(RunLoop& loop, std::string_view mode) = 0;
  // Stops watching; false when not scheduled on that loop.
  virtual bool unscheduleFromRunLoop(RunLoop& loop, std::string_view mode) = 0;
  // The current flags, read now. Any thread.
  virtual bool getFlags(uint32_t* flags) = 0;
};

// The link-local destination 169.254.0.0 through rtnetlink: reachable
// directly (Reachable | IsDirect) exactly when an up, running, multicast
// interface other than loopback has an IPv4 address; otherwise no flags.
// Every batch of link, address or route messages from the kernel (a Wi-Fi
// roam arrives as a link message) makes it read the interfaces again and
// call back with the flags, changed or not. Never IsWWAN: a mobile-broadband
// link is not a place to find receivers.
class LinkLocalReachability final : public ReachabilityTarget {
 public:
  LinkLocalReachability();
  ~LinkLocalReachability() override;

  bool setCallback(Callback callback) override;
  bool scheduleWithRunLoop(RunLoop& loop, std::string_view mode) override;
  bool unscheduleFromRunLoop(RunLoop& loop, std::string_view mode) override;
  bool getFlags(uint32_t* flags) override;

  // The flags for the given interface picture.
  static uint32_t flagsFor(bool hasLocalNetwork);

 private:
  void readKernelMessages();

  struct Watch;
  std::unique_ptr<Watch> watch_;
  // Shared with the descriptor callback, which may outlive a reset here.
  std::shared_ptr<Callback> callback_;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_REACHABILITY_TARGET_H_
