#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dnssd/dns_sd_error.h"
#include "platform/dnssd/net_service.h"
#include "platform/dnssd/service_browser.h"

namespace platform {
class RunLoop;
}

// A scripted DNS-SD daemon for in-process tests. The test says what the
// network shows (an instance seen on an interface under a type, what
// resolving it gives, its TXT record changing, the daemon going away) and
// the fake turns that into browser and service reports the way the Avahi
// layer does: per-interface sightings are coalesced (found on the first,
// removed with the last), what a search finds at its start comes from the
// daemon's cache and what appears later is an answer, every report is
// posted to the loop (never made
// from inside a call), a search or resolution that was stopped reports
// nothing, a resolved service keeps watching and reports TXT changes, and a
// resolution that finds nothing times out on the loop's clock.
// Main thread; owned by the test, shared with the browsers it made.
class FakeDnsSd : public platform::DnsSd, public std::enable_shared_from_this<FakeDnsSd> {
 public:
  static constexpr const char* kType = "_skyletcast._tcp";

  static std::shared_ptr<FakeDnsSd> create(platform::RunLoop& loop);

  std::shared_ptr<platform::ServiceBrowser> createBrowser() override;

  // --- The network.
  // `name` is seen on `interface` under `type` (a subtype as "_type._tcp,_sub").
  void appear(const std::string& name, int interface, const std::string& type = kType);
  void disappear(const std::string& name, int interface, const std::string& type = kType);
  // What resolving `name` gives; a service watching it reports the change
  // (an address or port change as a new resolution, a TXT change as an
  // update).
  void setResolution(const std::string& name, std::vector<platform::ServiceAddress> addresses,
                     int port, std::vector<uint8_t> txt);
  void setTxt(const std::string& name, std::vector<uint8_t> txt);
  // An instance nobody answers for: its resolutions time out.
  void setUnresolvable(const std::string& name);
  // The receiver loses power: no goodbye, so the daemon keeps its pointer
  // record (running searches report nothing, later ones still find it, from
  // the cache), but its resolutions time out, as they do once the daemon's
  // two-minute service and address records ran out.
  void vanish(const std::string& name);

  // --- The daemon.
  // Going away fails every search (kNoDaemon) and every running resolution;
  // while it is away new searches and resolutions fail at once. Coming back
  // changes nothing by itself: callers must search again.
  void setDaemonRunning(bool running);
  // Every running search reports `error` and ends.
  void failSearches(const platform::DnsSdError& error);

  // --- What the scanner did.
  int searchesStarted() const { return searches_started_; }
  std::vector<std::string> activeSearchTypes() const;
  int resolutionsStarted(const std::string& name) const;

  platform::RunLoop& loop() const { return loop_; }

  // Internals shared with the fake browsers and services.
  struct Resolution {
    std::vector<platform::ServiceAddress> addresses;
    int port = 0;
    std::vector<uint8_t> txt;
    bool resolvable = true;
  };
  class Browser;
  class Service;
  const std::map<std::string, std::map<std::string, std::set<int>>>& sightings() const {
    return sightings_;
  }
  const Resolution* resolutionFor(const std::string& name) const;
  bool daemonRunning() const { return daemon_running_; }
  void noteSearch() { ++searches_started_; }
  void noteResolution(const std::string& name) { ++resolutions_started_[name]; }
  void addService(const std::shared_ptr<Service>& service);

 private:
  explicit FakeDnsSd(platform::RunLoop& loop) : loop_(loop) {}
  std::vector<std::shared_ptr<Browser>> liveBrowsers();
  std::vector<std::shared_ptr<Service>> liveServices(const std::string& name);

  platform::RunLoop& loop_;
  bool daemon_running_ = true;
  // type -> name -> interfaces
  std::map<std::string, std::map<std::string, std::set<int>>> sightings_;
  std::map<std::string, Resolution> resolutions_;
  std::vector<std::weak_ptr<Browser>> browsers_;
  std::vector<std::weak_ptr<Service>> services_;
  int searches_started_ = 0;
  std::map<std::string, int> resolutions_started_;
};
