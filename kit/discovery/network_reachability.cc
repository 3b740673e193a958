/*
 * Turns reachability flags and the Wi-Fi BSSID into delegate reports. startMonitoring() registers
 * a callback and posts one first read; both lead to updateStatusFromFlags(), which compares
 * against the stored status and BSSID and reports only differences. `monitoring_` gates that
 * method, so reports that arrive after a stop are dropped.
 */
#include "kit/discovery/network_reachability.h"

#include "kit/base/assertion.h"
#include "kit/channel/equality.h"
#include "kit/base/logger.h"
#include "platform/runloop/run_loop.h"

std::shared_ptr<LYRNetworkReachability> LYRNetworkReachability::create() {
  return create(std::make_shared<platform::LinkLocalReachability>(),
                std::make_shared<platform::WirelessExtensionsWifiInfo>());
}

std::shared_ptr<LYRNetworkReachability> LYRNetworkReachability::create(
    std::shared_ptr<platform::ReachabilityTarget> target,
    std::shared_ptr<platform::WifiInfoSource> wifi) {
  // Only the target is required. A null `wifi` is accepted, and currentWiFiBSSID() then returns
  // nullopt.
  if (!target) LYRAssertionFailure("couldn't create reachability monitor");
  return std::shared_ptr<LYRNetworkReachability>(
      new LYRNetworkReachability(std::move(target), std::move(wifi)));
}

LYRNetworkReachability::LYRNetworkReachability(std::shared_ptr<platform::ReachabilityTarget> target,
                                               std::shared_ptr<platform::WifiInfoSource> wifi)
    : target_(std::move(target)), wifi_(std::move(wifi)) {}

// The target is shared and may outlive this object, so its callback and loop registration are
// removed here.
LYRNetworkReachability::~LYRNetworkReachability() { stopMonitoring(); }

bool LYRNetworkReachability::startMonitoring() {
  if (monitoring_) return true;
  LYR_LOG("startMonitoring");
  // The callback is stored in a target this object owns; a strong pointer in it would form a cycle
  // and keep the destructor from running.
  std::weak_ptr<LYRNetworkReachability> weak = weak_from_this();
  if (!target_->setCallback([weak](uint32_t flags) {
        if (auto self = weak.lock()) self->updateStatusFromFlags(flags);
      })) {
    return false;
  }
  platform::RunLoop& loop = platform::RunLoop::current();
  if (!target_->scheduleWithRunLoop(loop, platform::kDefaultMode)) {
    // Takes the callback back, so a refused start leaves nothing registered. `monitoring_` is
    // still false and a later call can try again.
    target_->setCallback({});
    return false;
  }
  loop_ = loop.shared_from_this();
  monitoring_ = true;
  LYR_LOG("requesting current status");
  // The first report never comes from inside this call: the flags are read
  // on a later pass of the loop. A stop before then makes it a no-op
  // (updateStatusFromFlags checks `monitoring_`).
  std::shared_ptr<platform::ReachabilityTarget> target = target_;
  // The task owns the target, so reading the flags does not depend on this object still existing.
  // A failed read sends no report.
  loop.post([weak, target] {
    uint32_t flags = 0;
    if (!target->getFlags(&flags)) return;
    if (auto self = weak.lock()) self->updateStatusFromFlags(flags);
  });
  return true;
}

void LYRNetworkReachability::stopMonitoring() {
  LYR_LOG("stopMonitoring");
  const bool wasMonitoring = monitoring_;
  // Cleared before the target is touched, so a report arriving during the calls below is ignored.
  monitoring_ = false;
  if (wasMonitoring) {
    if (auto loop = loop_.lock()) target_->unscheduleFromRunLoop(*loop, platform::kDefaultMode);
    target_->setCallback({});
  }
  loop_.reset();
  // Flags never map to unknown, so the first report after a restart counts as a status change even
  // if the network is the same as before the stop.
  current_status_ = kStatusUnknown;
  current_bssid_.reset();
}

int64_t LYRNetworkReachability::localWiFiStatusForFlags(uint32_t flags) {
  const uint32_t mask = platform::kReachabilityReachable |
                        platform::kReachabilityConnectionRequired |
                        platform::kReachabilityIsDirect;
  const uint32_t direct = platform::kReachabilityReachable | platform::kReachabilityIsDirect;
  // One comparison checks three bits: reachable and direct must be set, connection-required must
  // be clear. The WWAN bit lies outside the mask and only picks between cellular and local Wi-Fi
  // afterwards.
  if ((flags & mask) != direct) return kStatusNone;
  return (flags & platform::kReachabilityIsWWAN) ? kStatusCellular : kStatusLocalWiFi;
}

std::optional<std::string> LYRNetworkReachability::currentWiFiBSSID() const {
  if (!wifi_) return std::nullopt;
  for (const std::string& interface : wifi_->supportedInterfaces()) {
    auto info = wifi_->currentNetworkInfo(interface);
    if (!info) continue;
    auto bssid = info->find("BSSID");
    if (bssid != info->end()) return bssid->second;
  }
  return std::nullopt;
}

void LYRNetworkReachability::updateStatusFromFlags(uint32_t flags) {
  LYR_LOG("updateStatusFromFlags");
  if (!monitoring_) return;
  const int64_t status = localWiFiStatusForFlags(flags);
  std::optional<std::string> bssid = currentWiFiBSSID();
  const bool bssidChanged = !LYRStringsEqual(bssid, current_bssid_);
  if (bssidChanged) current_bssid_ = bssid;
  const bool statusChanged = status != current_status_;
  if (statusChanged) current_status_ = status;
  LYR_LOG("statusChanged=%d, _currentStatus=%d, _currentBSSID=%s", statusChanged ? 1 : 0,
          static_cast<int>(current_status_), current_bssid_.value_or("(null)").c_str());
  if (!statusChanged && !bssidChanged) return;
  LYR_LOG("status or BSSID has changed");
  // Both fields are stored first, so a delegate that reads currentStatus() sees the new value. A
  // first report on a wired host with a direct link moves the status from -1 to 1 with no BSSID
  // before or after, giving one call with (1, false). If the delegate is gone, the change is
  // stored and not reported later.
  if (auto delegate = delegate_.lock()) {
    delegate->networkReachabilityStatusDidChange(current_status_, bssidChanged);
  }
}
