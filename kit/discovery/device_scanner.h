#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/device.h"
#include "kit/discovery/device_filter_delegate.h"
#include "kit/discovery/device_scanner_entry.h"
#include "kit/discovery/filter_criteria.h"
#include "kit/discovery/network_reachability.h"
#include "kit/discovery/scanner_time_source.h"
#include "platform/dnssd/service_browser.h"

namespace platform::dispatch {
class AppStateObserver;
}  // namespace platform::dispatch

// Told when receivers come online, go offline or change. Main thread; every
// call carries the scanner's own record instance, which later changes update
// in place. All three are optional.
class LYRDeviceScannerListener {
 public:
  virtual ~LYRDeviceScannerListener() = default;
  virtual void deviceDidComeOnline(const std::shared_ptr<LYRDevice>& device) { (void)device; }
  virtual void deviceDidGoOffline(const std::shared_ptr<LYRDevice>& device) { (void)device; }
  virtual void deviceDidChange(const std::shared_ptr<LYRDevice>& device) { (void)device; }
};

// Finds cast receivers on the local network ("_skyletcast._tcp" in "local")
// and keeps a live list of them: browses DNS-SD, resolves each instance,
// turns its TXT record into an LYRDevice, announces it at once or after a
// legacy filter connected to it, expires receivers that stop answering and
// restarts the browse periodically. A reachability monitor suspends the scan
// while there is no local network.
//
// Lives on the main thread, with every callback (DNS-SD, timers, filters,
// reachability) on the main run loop; public calls from another thread are
// refused. Owned by the app or the extension through the shared_ptr; its
// timers, browsers, services, filters and monitor hold it weakly, so
// dropping the last reference stops everything. Listeners may add or remove
// listeners, stop the scan or drop the scanner from inside a notification.
// It never connects to a receiver itself: the pool filters do.
class LYRDeviceScanner : public std::enable_shared_from_this<LYRDeviceScanner>,
                         public LYRDeviceFilterDelegate,
                         public LYRNetworkReachabilityDelegate,
                         public platform::ServiceBrowserDelegate,
                         public platform::NetServiceDelegate {
 public:
  // What the scanner is built from; empty members get the production ones.
  struct Environment {
    // DNS-SD browsers and services; default: Avahi on the main loop.
    std::shared_ptr<platform::DnsSd> dnsSd;
    // The local-network monitor; default: rtnetlink and wireless ioctls.
    std::shared_ptr<LYRNetworkReachability> reachability;
    // Makes the 4 pool filters; default: LYRDeviceFilter, which connects
    // through a device manager of its own.
    LYRDeviceFilterFactory filterFactory;
    // Time and timers; default: the main loop's monotonic clock.
    std::shared_ptr<LYRScannerTimeSource> timeSource;
  };

  static constexpr const char* kServiceType = "_skyletcast._tcp";
  static constexpr const char* kServiceDomain = "local";
  static constexpr int kFilterPoolSize = 4;
  static constexpr double kIntervalSeconds = 5.0;
  static constexpr double kIntervalToleranceSeconds = 1.0;
  static constexpr double kRescanSeconds = 30.0;
  static constexpr double kExpirySeconds = 60.0;
  static constexpr double kRefilterSeconds = 15.0;
  // Longest wait between two legacy re-filters of a receiver whose record
  // keeps coming back unchanged.
  static constexpr double kMaxRefilterSeconds = 300.0;
  static constexpr double kResolveTimeoutSeconds = 3.0;
  // First and longest wait before a failed browse is tried again.
  static constexpr double kFirstBrowseRetrySeconds = 1.0;
  static constexpr double kMaxBrowseRetrySeconds = 30.0;

  static std::shared_ptr<LYRDeviceScanner> create();
  static std::shared_ptr<LYRDeviceScanner> create(Environment environment);
  // As create(), then setFilterCriteria(); nil criteria is a caller error
  // ("filterCriteria cannot be nil", LYRAssertionError).
  static std::shared_ptr<LYRDeviceScanner> createWithFilterCriteria(
      const std::shared_ptr<LYRFilterCriteria>& criteria);
  static std::shared_ptr<LYRDeviceScanner> createWithFilterCriteria(
      const std::shared_ptr<LYRFilterCriteria>& criteria, Environment environment);
  ~LYRDeviceScanner() override;

  LYRDeviceScanner(const LYRDeviceScanner&) = delete;
  LYRDeviceScanner& operator=(const LYRDeviceScanner&) = delete;

  // Starts the reachability monitor; browsing begins when it reports a local
  // network. Again while running: nothing.
  void startScan();
  // Stops everything and forgets every receiver without telling listeners.
  void stopScan();

  // Held weakly; a listener added twice is told twice.
  void addListener(const std::shared_ptr<LYRDeviceScannerListener>& listener);
  void removeListener(const std::shared_ptr<LYRDeviceScannerListener>& listener);

  // Copies of the online receivers' records.
  std::vector<std::shared_ptr<LYRDevice>> devices() const;
  bool hasDiscoveredDevices() const { return discovered_devices_count_ > 0; }

  const std::shared_ptr<LYRFilterCriteria>& filterCriteria() const { return filter_criteria_; }
  // Restarts a running scan with the new criteria (listeners are told that
  // every receiver went offline).
  void setFilterCriteria(const std::shared_ptr<LYRFilterCriteria>& criteria);
  bool passiveScan() const { return passive_scan_; }
  void setPassiveScan(bool passiveScan);
  bool mDNSFilteringDisabled() const { return mdns_filtering_disabled_; }
  void setMDNSFilteringDisabled(bool disabled) { mdns_filtering_disabled_ = disabled; }
  // Browsers and timers are running. Read-only: only the scanner itself
  // decides, so no caller can mark it scanning without browsers.
  bool scanning() const { return scanning_; }
  bool scanSuspended() const { return scan_suspended_; }

  // The application's life-cycle events, which the scanner observes
  // (platform::dispatch::AppNotifications) between startScan() and
  // stopScan(); outside that window these calls do nothing.
  void appDidEnterBackground();
  void appWillEnterForeground();

  // The DNS-SD subtypes browsed for the current criteria.
  const std::vector<std::string>& subtypes() const { return subtypes_; }
  // The subtypes for criteria: "_<application id>", or "_%<SHA-1 of the
  // namespace, 40 upper-case hex digits>" for each namespace.
  static std::vector<std::string> subtypesForCriteria(const LYRFilterCriteria* criteria);

  // "<address:LYRDeviceScanner> scanning? YES, suspended? NO".
  std::string description() const;

  // Inspection for tests.
  size_t entryCountForTesting() const { return device_entries_.size(); }
  std::shared_ptr<LYRDeviceScannerEntry> entryForTesting(const std::string& name) const;
  int64_t idleDeviceFiltersForTesting() const { return idle_device_filters_; }
  bool browseRetryPendingForTesting() const { return static_cast<bool>(browse_retry_timer_); }

  // --- Callbacks (the scanner's delegate roles); not for callers.
  void filteringFinishedForDevice(const std::shared_ptr<LYRDevice>& device, bool result,
                                  bool deviceChanged) override;
  void filteringFailedForDevice(const std::shared_ptr<LYRDevice>& device,
                                const std::shared_ptr<LYRError>& error) override;
  void networkReachabilityStatusDidChange(int64_t status, bool networkDidChange) override;
  void netServiceBrowserDidFindService(platform::ServiceBrowser& browser,
                                       const std::shared_ptr<platform::NetService>& service,
                                       platform::BrowseSource source, bool moreComing) override;
  void netServiceBrowserDidRemoveService(platform::ServiceBrowser& browser,
                                         const std::shared_ptr<platform::NetService>& service,
                                         bool moreComing) override;
  void netServiceBrowserDidNotSearch(platform::ServiceBrowser& browser,
                                     const platform::DnsSdError& error) override;
  void netServiceDidResolveAddress(platform::NetService& service) override;
  void netServiceDidNotResolve(platform::NetService& service,
                               const platform::DnsSdError& error) override;
  void netServiceDidUpdateTXTRecordData(platform::NetService& service,
                                        const std::vector<uint8_t>& data) override;

 private:
  using Entry = LYRDeviceScannerEntry;

  explicit LYRDeviceScanner(Environment environment);
  void initPool();
  static void assertMainThread(const char* function);

  platform::TimePoint now() const { return time_source_->now(); }
  double secondsSince(platform::TimePoint t) const;

  void startScanInternal();
  void stopScanInternal(bool notifyAllOffline, bool removeEntries);
  void startNetServiceScan();
  void stopNetServiceScan();
  void startBrowser(const std::shared_ptr<platform::ServiceBrowser>& browser,
                    const std::string& type);
  void purgeAllOnlineDevices();
  void cancelBrowseRetry();
  void scheduleBrowseRetry();
  void browseRetryDidFire();
  void rescanTimerDidFire();
  void intervalTimerDidFire();

  void resolve(const std::shared_ptr<Entry>& entry);
  void updateDeviceEntryForService(platform::NetService& service);
  void maybePublishDevice(const std::shared_ptr<Entry>& entry);
  void startFilteringDevice(const std::shared_ptr<Entry>& entry);
  void filterNextDevices();
  void filterRunEnded(const std::shared_ptr<Entry>& entry, bool somethingChanged);

  void notifyDeviceOnline(const std::shared_ptr<Entry>& entry);
  void notifyDeviceOffline(const std::shared_ptr<Entry>& entry);
  void notifyDeviceChanged(const std::shared_ptr<Entry>& entry);
  std::vector<std::shared_ptr<LYRDeviceScannerListener>> liveListeners() const;

  std::shared_ptr<Entry> entryNamed(const std::string& name) const;
  // Removes `entry` only when it is still the one stored under its name (a
  // listener may have replaced the dictionary meanwhile).
  void removeEntry(const std::shared_ptr<Entry>& entry);
  std::vector<std::shared_ptr<Entry>> entriesSnapshot() const;
  bool isCurrentBrowser(const platform::ServiceBrowser& browser) const;
  // True when stopScan() ran since `generation` was read from
  // `stop_generation_`.
  bool stoppedSince(uint64_t generation) const { return generation != stop_generation_; }

  Environment environment_;
  std::shared_ptr<LYRScannerTimeSource> time_source_;
  std::shared_ptr<LYRNetworkReachability> reachability_;

  // Instance name to entry. Ordered by name, which is the order in which
  // devices(), filterNextDevices() and the housekeeping pass visit them.
  std::map<std::string, std::shared_ptr<Entry>> device_entries_;
  int64_t discovered_devices_count_ = 0;
  std::vector<std::weak_ptr<LYRDeviceScannerListener>> listeners_;
  // Bumped by every stopScan(). Each operation that tells listeners reads
  // it first and checks it after every call-out: a listener that stopped
  // the scan (and perhaps started it again) has left nothing for the rest
  // of that operation to do, and carrying on would restart, suspend or tell
  // of receivers the stop already forgot.
  uint64_t stop_generation_ = 0;

  std::shared_ptr<platform::ServiceBrowser> net_service_browser_;
  // Each subtype browser with the subtype it searches for.
  std::vector<std::pair<std::shared_ptr<platform::ServiceBrowser>, std::string>>
      net_service_subtype_browsers_;
  std::vector<std::string> subtypes_;

  std::vector<std::shared_ptr<LYRLegacyDeviceFilter>> device_filters_;
  int64_t idle_device_filters_ = kFilterPoolSize;

  bool scan_suspended_ = false;
  std::optional<std::string> bssid_when_suspended_;
  bool registered_for_app_state_notifications_ = false;
  // The life-cycle events while registered; null otherwise.
  std::unique_ptr<platform::dispatch::AppStateObserver> app_state_observer_;
  std::shared_ptr<LYRScannerTimer> interval_timer_;
  std::shared_ptr<LYRScannerTimer> rescan_timer_;
  bool scanning_ = false;
  bool passive_scan_ = false;
  bool mdns_filtering_disabled_ = false;
  std::shared_ptr<LYRFilterCriteria> filter_criteria_;

  // Browse failure recovery: the scan was broken off by a failing browser and
  // is retried after `browse_retry_delay_`, which doubles up to the maximum
  // and returns to the first value once a browse has delivered a result.
  std::shared_ptr<LYRScannerTimer> browse_retry_timer_;
  double browse_retry_delay_ = kFirstBrowseRetrySeconds;
};
