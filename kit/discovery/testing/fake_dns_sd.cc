/*
 * Plays a DNS-SD daemon in memory: the test edits tables of sightings and resolutions, and live
 * browsers and services turn the edits that concern them into delegate reports posted to the run
 * loop. A browser takes in sightings, makes a service for a found name and registers it with the
 * fake, so that later changes to the name's resolution reach it. Browsers and services hold the
 * fake strongly and it holds them weakly, which avoids a cycle. Both carry a generation number
 * raised by stop(); a posted report is delivered only if that number has not changed since.
 */
#include "kit/discovery/testing/fake_dns_sd.h"

#include <chrono>

#include "platform/dnssd/service_coalescer.h"
#include "platform/runloop/run_loop.h"
#include "platform/runloop/timer.h"

namespace {

platform::DnsSdError noDaemon() {
  return {platform::DnsSdErrorCode::kNoDaemon, -2, "Daemon not running"};
}

// "_type._tcp,_sub" gives "_type._tcp"; without a comma find() returns npos and substr() keeps the
// whole string.
std::string baseType(const std::string& type) { return type.substr(0, type.find(',')); }

}  // namespace

// --- Service ---------------------------------------------------------------

class FakeDnsSd::Service final : public platform::NetService {
 public:
  Service(std::shared_ptr<FakeDnsSd> dnsSd, const std::string& name, const std::string& type)
      : NetService(name, baseType(type), "local"), dnsSd_(std::move(dnsSd)) {}

  void resolveWithTimeout(double timeoutSeconds) override {
    // Ends any earlier attempt first: the raised generation drops its queued reports, and its
    // timer is cancelled before a new one is set.
    stop();
    dnsSd_->noteResolution(name());
    resolving_ = true;
    if (!dnsSd_->daemonRunning()) {
      resolving_ = false;
      postFailure(noDaemon());
      return;
    }
    const Resolution* resolution = dnsSd_->resolutionFor(name());
    if (resolution != nullptr && resolution->resolvable) {
      deliver(*resolution, true);
      return;
    }
    // An unknown or unresolvable name waits here. setResolution() can still end the wait through
    // changed(), which cancels the timer; otherwise the delegate hears of a timeout.
    auto weak = std::weak_ptr<NetService>(shared_from_this());
    timeout_ = dnsSd_->loop().scheduleTimer(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(timeoutSeconds)),
        platform::Duration::zero(), [weak, generation = generation_](platform::Timer&) {
          auto self = std::static_pointer_cast<Service>(weak.lock());
          if (!self || self->generation_ != generation || !self->resolving_) return;
          self->resolving_ = false;
          if (auto delegate = self->delegate()) {
            delegate->netServiceDidNotResolve(
                *self, {platform::DnsSdErrorCode::kTimeout, -8, "Timeout reached"});
          }
        },
        platform::kCommonModes);
  }

  void stop() override {
    ++generation_;
    resolving_ = false;
    watching_ = false;
    if (timeout_) timeout_->invalidate();
    timeout_.reset();
  }

  std::vector<platform::ServiceAddress> addresses() const override { return addresses_; }
  int port() const override { return port_; }
  std::vector<uint8_t> txtRecordData() const override { return txt_; }

  // The network changed what resolving gives.
  void changed(const Resolution& resolution) {
    if (resolving_ && resolution.resolvable) {
      deliver(resolution, true);
      return;
    }
    if (!watching_) return;
    // A new address or port is told as a new resolution, which also covers a TXT change made at
    // the same time: port 7000 to 7001 with new TXT data gives one resolution report and no TXT
    // report.
    const bool moved = resolution.addresses != addresses_ || resolution.port != port_;
    if (!moved && resolution.txt == txt_) return;
    deliver(resolution, moved);
  }

  void daemonWentAway() {
    // Read before stop() clears it. stop() also raises the generation, so the failure has to be
    // posted after it or it would be dropped; a service that was only watching goes quiet without
    // a report.
    const bool wasResolving = resolving_;
    stop();
    if (wasResolving) postFailure(noDaemon());
  }

 private:
  // Stores the new data at once and reports it later, so the getters are already ahead of the
  // delegate. The service leaves the resolving state and watches until stop().
  void deliver(const Resolution& resolution, bool asResolution) {
    if (timeout_) timeout_->invalidate();
    timeout_.reset();
    resolving_ = false;
    watching_ = true;
    addresses_ = resolution.addresses;
    port_ = resolution.port;
    txt_ = resolution.txt;
    auto weak = std::weak_ptr<NetService>(shared_from_this());
    // The captured data belongs to this very change: two TXT changes before the loop runs give two
    // reports with their own data, while txtRecordData() already shows the second.
    dnsSd_->loop().post([weak, generation = generation_, asResolution, data = txt_] {
      auto self = std::static_pointer_cast<Service>(weak.lock());
      if (!self || self->generation_ != generation) return;
      auto delegate = self->delegate();
      if (!delegate) return;
      if (asResolution) {
        delegate->netServiceDidResolveAddress(*self);
      } else {
        delegate->netServiceDidUpdateTXTRecordData(*self, data);
      }
    });
  }

  void postFailure(const platform::DnsSdError& error) {
    auto weak = std::weak_ptr<NetService>(shared_from_this());
    dnsSd_->loop().post([weak, generation = generation_, error] {
      auto self = std::static_pointer_cast<Service>(weak.lock());
      if (!self || self->generation_ != generation) return;
      if (auto delegate = self->delegate()) delegate->netServiceDidNotResolve(*self, error);
    });
  }

  const std::shared_ptr<FakeDnsSd> dnsSd_;
  uint64_t generation_ = 0;
  bool resolving_ = false;
  bool watching_ = false;
  std::shared_ptr<platform::Timer> timeout_;
  std::vector<platform::ServiceAddress> addresses_;
  int port_ = -1;
  std::vector<uint8_t> txt_;
};

// --- Browser ---------------------------------------------------------------

class FakeDnsSd::Browser final : public platform::ServiceBrowser {
 public:
  explicit Browser(std::shared_ptr<FakeDnsSd> dnsSd) : dnsSd_(std::move(dnsSd)) {}
  ~Browser() override { stop(); }

  void searchForServices(const std::string& type, const std::string& domain) override {
    (void)domain;
    stop();
    dnsSd_->noteSearch();
    if (!dnsSd_->daemonRunning()) {
      postFailure(noDaemon());
      return;
    }
    type_ = type;
    searching_ = true;
    post([](platform::ServiceBrowser& self, platform::ServiceBrowserDelegate& delegate) {
      delegate.netServiceBrowserWillSearch(self);
    });
    // What the daemon already knows comes from its cache.
    auto found = dnsSd_->sightings().find(type);
    if (found == dnsSd_->sightings().end()) return;
    for (const auto& [name, interfaces] : found->second) {
      // sighted() only posts, so no delegate code runs here that could change the sightings map
      // under the loop.
      for (int interface : interfaces) sighted(name, interface, platform::BrowseSource::kCache);
    }
  }

  void stop() override {
    ++generation_;
    searching_ = false;
    coalescer_.clear();
    services_.clear();
  }

  bool searching() const { return searching_; }
  const std::string& type() const { return type_; }

  void sighted(const std::string& name, int interface, platform::BrowseSource source) {
    // add() is true only for a name's first interface: seen on 2 and then on 3, a name gives one
    // find.
    if (!searching_ || !coalescer_.add(name, interface, 0)) return;
    auto service = std::make_shared<Service>(dnsSd_, name, type_);
    // Registration is what lets setResolution() and setTxt() reach this service.
    dnsSd_->addService(service);
    services_[name] = service;
    post([service, source](platform::ServiceBrowser& self,
                           platform::ServiceBrowserDelegate& delegate) {
      delegate.netServiceBrowserDidFindService(self, service, source, false);
    });
  }

  void lost(const std::string& name, int interface) {
    // Losing interface 2 while 3 remains reports nothing; losing 3 as well reports the removal.
    if (!searching_ || !coalescer_.remove(name, interface, 0)) return;
    std::shared_ptr<platform::NetService> service;
    if (auto it = services_.find(name); it != services_.end()) {
      // The delegate gets the same object as in the find, so it can match the two by pointer.
      service = it->second;
      services_.erase(it);
    } else {
      service = std::make_shared<Service>(dnsSd_, name, type_);
    }
    post([service](platform::ServiceBrowser& self, platform::ServiceBrowserDelegate& delegate) {
      delegate.netServiceBrowserDidRemoveService(self, service, false);
    });
  }

  // Unlike stop(), this leaves the generation alone, so reports already posted are still delivered
  // along with the failure.
  void fail(const platform::DnsSdError& error) {
    if (!searching_) return;
    searching_ = false;
    coalescer_.clear();
    services_.clear();
    postFailure(error);
  }

 private:
  template <typename F>
  void post(F report) {
    auto weak = std::weak_ptr<ServiceBrowser>(shared_from_this());
    dnsSd_->loop().post([weak, generation = generation_, report] {
      auto self = std::static_pointer_cast<Browser>(weak.lock());
      if (!self || self->generation_ != generation) return;
      // The delegate is looked up when the report runs, not when it is posted, so one set in
      // between still gets it.
      if (auto delegate = self->delegate()) report(*self, *delegate);
    });
  }

  void postFailure(const platform::DnsSdError& error) {
    post([error](platform::ServiceBrowser& self, platform::ServiceBrowserDelegate& delegate) {
      delegate.netServiceBrowserDidNotSearch(self, error);
    });
  }

  const std::shared_ptr<FakeDnsSd> dnsSd_;
  uint64_t generation_ = 0;
  bool searching_ = false;
  std::string type_;
  platform::ServiceCoalescer coalescer_;
  std::map<std::string, std::shared_ptr<platform::NetService>> services_;
};

// --- FakeDnsSd -------------------------------------------------------------

std::shared_ptr<FakeDnsSd> FakeDnsSd::create(platform::RunLoop& loop) {
  // The constructor is private, which rules out make_shared; shared ownership is needed because
  // createBrowser() calls shared_from_this().
  return std::shared_ptr<FakeDnsSd>(new FakeDnsSd(loop));
}

std::shared_ptr<platform::ServiceBrowser> FakeDnsSd::createBrowser() {
  auto browser = std::make_shared<Browser>(shared_from_this());
  std::erase_if(browsers_, [](const auto& weak) { return weak.expired(); });
  browsers_.push_back(browser);
  return browser;
}

std::vector<std::shared_ptr<FakeDnsSd::Browser>> FakeDnsSd::liveBrowsers() {
  std::vector<std::shared_ptr<Browser>> live;
  for (const auto& weak : browsers_) {
    if (auto browser = weak.lock()) live.push_back(browser);
  }
  return live;
}

void FakeDnsSd::addService(const std::shared_ptr<Service>& service) {
  std::erase_if(services_, [](const auto& weak) { return weak.expired(); });
  services_.push_back(service);
}

std::vector<std::shared_ptr<FakeDnsSd::Service>> FakeDnsSd::liveServices(const std::string& name) {
  std::vector<std::shared_ptr<Service>> live;
  for (const auto& weak : services_) {
    auto service = weak.lock();
    if (service && service->name() == name) live.push_back(service);
  }
  return live;
}

void FakeDnsSd::appear(const std::string& name, int interface, const std::string& type) {
  // A repeat on the same interface ends here. Otherwise the sighting is kept even with no search
  // running or the daemon away, and a later search finds it as cached.
  if (!sightings_[type][name].insert(interface).second) return;
  for (const auto& browser : liveBrowsers()) {
    if (browser->searching() && browser->type() == type) {
      browser->sighted(name, interface, platform::BrowseSource::kAnswer);
    }
  }
}

void FakeDnsSd::disappear(const std::string& name, int interface, const std::string& type) {
  auto& interfaces = sightings_[type][name];
  if (interfaces.erase(interface) == 0) return;
  // Destroys the set that interfaces refers to, so interfaces must not be used after this line.
  if (interfaces.empty()) sightings_[type].erase(name);
  for (const auto& browser : liveBrowsers()) {
    if (browser->searching() && browser->type() == type) browser->lost(name, interface);
  }
}

void FakeDnsSd::setResolution(const std::string& name,
                              std::vector<platform::ServiceAddress> addresses, int port,
                              std::vector<uint8_t> txt) {
  Resolution& resolution = resolutions_[name];
  resolution.addresses = std::move(addresses);
  resolution.port = port;
  resolution.txt = std::move(txt);
  // Undoes an earlier setUnresolvable() or vanish(); a resolution still waiting for its timeout
  // then succeeds.
  resolution.resolvable = true;
  for (const auto& service : liveServices(name)) service->changed(resolution);
}

void FakeDnsSd::setTxt(const std::string& name, std::vector<uint8_t> txt) {
  Resolution& resolution = resolutions_[name];
  resolution.txt = std::move(txt);
  for (const auto& service : liveServices(name)) service->changed(resolution);
}

// Tells no service: a running resolution goes on to its timeout, and a watching service keeps its
// last data. Sightings are untouched.
void FakeDnsSd::setUnresolvable(const std::string& name) { resolutions_[name].resolvable = false; }

void FakeDnsSd::vanish(const std::string& name) { setUnresolvable(name); }

// The pointer stays good as entries are added, since map nodes do not move and no entry is erased.
const FakeDnsSd::Resolution* FakeDnsSd::resolutionFor(const std::string& name) const {
  auto found = resolutions_.find(name);
  return found == resolutions_.end() ? nullptr : &found->second;
}

void FakeDnsSd::setDaemonRunning(bool running) {
  if (daemon_running_ == running) return;
  daemon_running_ = running;
  if (running) return;
  for (const auto& browser : liveBrowsers()) browser->fail(noDaemon());
  for (const auto& weak : services_) {
    if (auto service = weak.lock()) service->daemonWentAway();
  }
}

// Ends searches only: the daemon still counts as running, resolutions go on and a new search can
// start at once.
void FakeDnsSd::failSearches(const platform::DnsSdError& error) {
  for (const auto& browser : liveBrowsers()) browser->fail(error);
}

std::vector<std::string> FakeDnsSd::activeSearchTypes() const {
  std::vector<std::string> types;
  for (const auto& weak : browsers_) {
    auto browser = weak.lock();
    if (browser && browser->searching()) types.push_back(browser->type());
  }
  return types;
}

int FakeDnsSd::resolutionsStarted(const std::string& name) const {
  auto found = resolutions_started_.find(name);
  return found == resolutions_started_.end() ? 0 : found->second;
}
