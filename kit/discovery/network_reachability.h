#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/network/reachability_target.h"
#include "platform/network/wifi_info.h"

namespace platform {
class RunLoop;
}

// Told when the local-network status or the Wi-Fi base station changes.
class LYRNetworkReachabilityDelegate {
 public:
  virtual ~LYRNetworkReachabilityDelegate() = default;
  // `status`: 1 local network, 0 none, 2 cellular. `networkDidChange`: the
  // BSSID differs from the one seen at the previous report.
  virtual void networkReachabilityStatusDidChange(int64_t status, bool networkDidChange) = 0;
};

// Whether this host is on a local network (the link-local destination
// 169.254.0.0 is reachable directly) and which Wi-Fi base station it is
// attached to; calls its delegate whenever either changes.
//
// Lives on the thread that starts it (the main thread); owned by the device
// scanner. Reports arrive on the loop it was started on, never from inside
// startMonitoring(). It does not keep its delegate alive, and it does not
// decide anything: the scanner suspends and resumes on its reports.
class LYRNetworkReachability : public std::enable_shared_from_this<LYRNetworkReachability> {
 public:
  static constexpr int64_t kStatusUnknown = -1;
  static constexpr int64_t kStatusNone = 0;
  static constexpr int64_t kStatusLocalWiFi = 1;
  static constexpr int64_t kStatusCellular = 2;

  // Watches the host's interfaces through rtnetlink and reads Wi-Fi identity
  // through the wireless ioctls.
  static std::shared_ptr<LYRNetworkReachability> create();
  // With the given target and Wi-Fi source (tests script both). A null
  // target is the platform failing to make one: LYRAssertionError
  // "couldn't create reachability monitor".
  static std::shared_ptr<LYRNetworkReachability> create(
      std::shared_ptr<platform::ReachabilityTarget> target,
      std::shared_ptr<platform::WifiInfoSource> wifi);
  ~LYRNetworkReachability();

  LYRNetworkReachability(const LYRNetworkReachability&) = delete;
  LYRNetworkReachability& operator=(const LYRNetworkReachability&) = delete;

  // Starts watching on the calling thread's run loop and asks for the
  // current flags, delivered later on that loop. True when watching (also
  // when it already was); false when the platform refused.
  bool startMonitoring();
  // Stops watching on the loop it was started on and forgets the status and
  // the BSSID. Harmless when not monitoring.
  void stopMonitoring();
  bool isMonitoring() const { return monitoring_; }

  // Computes the status from flags and tells the delegate when it or the
  // BSSID changed. Ignored while not monitoring.
  void updateStatusFromFlags(uint32_t flags);
  static int64_t localWiFiStatusForFlags(uint32_t flags);

  // The BSSID of the first wireless interface that has one, read now; nil
  // on wired hosts.
  std::optional<std::string> currentWiFiBSSID() const;

  int64_t currentStatus() const { return current_status_; }
  void setCurrentStatus(int64_t status) { current_status_ = status; }

  std::shared_ptr<LYRNetworkReachabilityDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LYRNetworkReachabilityDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

 private:
  LYRNetworkReachability(std::shared_ptr<platform::ReachabilityTarget> target,
                         std::shared_ptr<platform::WifiInfoSource> wifi);

  const std::shared_ptr<platform::ReachabilityTarget> target_;
  const std::shared_ptr<platform::WifiInfoSource> wifi_;
  int64_t current_status_ = kStatusUnknown;
  std::optional<std::string> current_bssid_;
  bool monitoring_ = false;
  // The loop the target was scheduled on: unscheduling must name the same
  // loop, even when stopMonitoring() runs from a nested or later context.
  std::weak_ptr<platform::RunLoop> loop_;
  std::weak_ptr<LYRNetworkReachabilityDelegate> delegate_;
};
