/*
 * Runs a timed DNS-SD search and turns its outcome into at most one callback. startCheck opens a
 * browser and sets a timer; an access-denied report or the timer, whichever comes first, goes
 * through stopCheck, which raises the generation and so outdates the other. Reports from a browser
 * other than the current one are ignored.
 */
#include "app/network_policy_probe.h"

#include <cstdio>

namespace app {

std::shared_ptr<NetworkPolicyProbe> NetworkPolicyProbe::create(
    std::shared_ptr<platform::DnsSd> dnsSd, Scheduler& scheduler, Callbacks callbacks) {
  // The probe must live in a shared_ptr, since it uses weak_from_this and shared_from_this.
  // make_shared could not reach the private constructor, hence the plain new.
  return std::shared_ptr<NetworkPolicyProbe>(
      new NetworkPolicyProbe(std::move(dnsSd), scheduler, std::move(callbacks)));
}

NetworkPolicyProbe::NetworkPolicyProbe(std::shared_ptr<platform::DnsSd> dnsSd,
                                       Scheduler& scheduler, Callbacks callbacks)
    : dns_sd_(std::move(dnsSd)), scheduler_(scheduler), callbacks_(std::move(callbacks)) {}

void NetworkPolicyProbe::print(const std::string& line) const {
  if (callbacks_.print) {
    callbacks_.print(line);
    return;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void NetworkPolicyProbe::startCheck(bool firstRun) {
  if (checking_) {
    print("[CheckNetworkPolicy] already checking");
    return;
  }
  checking_ = true;
  uint64_t generation = ++generation_;
  browser_ = dns_sd_->createBrowser();
  browser_->setDelegate(weak_from_this());
  browser_->searchForServices(kServiceType, "");
  print("[CheckNetworkPolicy] setup");
  // The timer holds the probe weakly, so waiting does not keep it alive. On a fresh probe the
  // start makes the generation 1 and a denial's stopCheck makes it 2, so the timer carrying 1
  // returns without reporting.
  std::weak_ptr<NetworkPolicyProbe> weak = weak_from_this();
  scheduler_.after(kProbeSeconds, [weak, generation, firstRun] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    self->stopCheck();
    if (!firstRun && self->callbacks_.networkPolicyOK) self->callbacks_.networkPolicyOK();
  });
}

void NetworkPolicyProbe::stopCheck() {
  ++generation_;
  if (browser_) {
    // Detached before stop(), so nothing reported while stopping comes back here.
    browser_->setDelegate({});
    browser_->stop();
    browser_.reset();
  }
  checking_ = false;
  print("[CheckNetworkPolicy] done");
}

void NetworkPolicyProbe::netServiceBrowserWillSearch(platform::ServiceBrowser& browser) {
  if (browser_ && &browser == browser_.get()) print("[CheckNetworkPolicy] ready");
}

void NetworkPolicyProbe::netServiceBrowserDidNotSearch(platform::ServiceBrowser& browser,
                                                       const platform::DnsSdError& error) {
  if (!browser_ || &browser != browser_.get()) return;
  switch (error.code) {
    case platform::DnsSdErrorCode::kAccessDenied: {
      print("[CheckNetworkPolicy] waiting " + error.description());
      print("[CheckNetworkPolicy] ERROR: kDNSServiceErr_PolicyDenied");
      // Stopped before telling, so a new probe started from the callback
      // is not refused as "already checking" and not ended by this one.
      auto self = shared_from_this();
      stopCheck();
      // The callback may drop the owner's last reference; self keeps callbacks_ alive until it
      // returns.
      if (callbacks_.networkPolicyDenied) callbacks_.networkPolicyDenied();
      return;
    }
    // Neither this nor the cases below end the probe: checking_ stays true until stopCheck runs.
    case platform::DnsSdErrorCode::kNoDaemon:
      print("[CheckNetworkPolicy] failed");
      return;
    case platform::DnsSdErrorCode::kTimeout:
    case platform::DnsSdErrorCode::kBadArgument:
    case platform::DnsSdErrorCode::kFailure:
      print("[CheckNetworkPolicy] waiting " + error.description());
      return;
  }
}

}  // namespace app
