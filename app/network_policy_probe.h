#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/scheduler.h"
#include "platform/dnssd/service_browser.h"

namespace app {

// Finds out whether this program may browse the local network: browses
// DNS-SD for receivers for one second. A daemon that refuses us (the bus
// policy or the daemon denies access) reports "denied"; no refusal within
// the second reports "OK" (unless the probe was started as a first run,
// which reports denials only). A missing daemon is only printed: the second
// then runs out and reports "OK", as the reachability test that follows
// finds out the rest.
//
// Main thread; owned by the main screen. Each probe carries a generation:
// whatever a finished or replaced probe still delivers (its timer, a late
// browser report) is dropped, so one probe reports at most once and never
// ends a newer one.
class NetworkPolicyProbe : public platform::ServiceBrowserDelegate,
                           public std::enable_shared_from_this<NetworkPolicyProbe> {
 public:
  static constexpr const char* kServiceType = "_skyletcast._tcp";
  static constexpr double kProbeSeconds = 1.0;

  struct Callbacks {
    std::function<void()> networkPolicyDenied;
    std::function<void()> networkPolicyOK;
    // Diagnostic lines; default: standard output.
    std::function<void(const std::string&)> print;
  };

  static std::shared_ptr<NetworkPolicyProbe> create(std::shared_ptr<platform::DnsSd> dnsSd,
                                                    Scheduler& scheduler, Callbacks callbacks);

  void startCheck(bool firstRun);
  void stopCheck();
  bool isChecking() const { return checking_; }

  // The browse's states as diagnostic lines: "setup" once the search is
  // asked for, "ready" when the daemon took it on, "waiting <error>" or
  // "failed" when it could not (a refusal also prints the denial line).
  void netServiceBrowserWillSearch(platform::ServiceBrowser& browser) override;
  void netServiceBrowserDidNotSearch(platform::ServiceBrowser& browser,
                                     const platform::DnsSdError& error) override;

 private:
  NetworkPolicyProbe(std::shared_ptr<platform::DnsSd> dnsSd, Scheduler& scheduler,
                     Callbacks callbacks);
  void print(const std::string& line) const;

  std::shared_ptr<platform::DnsSd> dns_sd_;
  Scheduler& scheduler_;
  Callbacks callbacks_;
  std::shared_ptr<platform::ServiceBrowser> browser_;
  bool checking_ = false;
  // Bumped by every start and stop; results of other generations are stale.
  uint64_t generation_ = 0;
};

}  // namespace app
