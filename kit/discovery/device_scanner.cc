/*
 * Keeps a list of receivers found through DNS-SD and tells listeners when one comes online, goes
 * offline or changes. Starting only switches on reachability monitoring; the report of local Wi-Fi
 * is what begins browsing, and losing Wi-Fi or going to the background suspends it. From there a
 * browse find leads to a resolution, the TXT record is parsed into a device, and that device is
 * published at once or first run through a small pool of filters. Two repeating timers restart the
 * browse and expire or recheck entries. The steps share the entry map, keyed by service instance
 * name. A listener may stop the scan from inside a callback, so code that goes on after a notice
 * compares the stop generation or looks the entry up again.
 */
#include "kit/discovery/device_scanner.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>

#include "kit/channel/additions.h"
#include "kit/base/assertion.h"
#include "kit/channel/equality.h"
#include "kit/base/logger.h"
#include "kit/discovery/device_filter.h"
#include "kit/discovery/device_txt_record.h"
#include "kit/usage_log/event_logger.h"
#include "platform/dispatch/app_state_observer.h"
#include "platform/dnssd/avahi_dns_sd.h"
#include "platform/runloop/run_loop.h"

namespace {

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

std::string describe(const std::shared_ptr<LYRDevice>& device) {
  return device ? device->description() : std::string("(null)");
}

// The first IPv4 address with a non-zero port, through the kit's helper for
// resolved socket addresses; an address whose text is not an IPv4 address
// is skipped.
std::optional<LYRNSNetServiceAddress> firstIPv4Address(
    const std::vector<platform::ServiceAddress>& addresses) {
  // Port 0 is not tested in this loop; the helper called at the end does the port check. The
  // candidates keep the order in which the service listed them.
  std::vector<sockaddr_storage> sockets;
  for (const platform::ServiceAddress& address : addresses) {
    if (address.family != platform::ServiceAddress::Family::kIPv4) continue;
    // Zeroed first, so the fields not set below hold no leftover stack bytes. The port goes in as
    // network byte order: port 80 is stored as the bytes 0x00 0x50.
    sockaddr_storage storage = {};
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(address.port);
    // inet_pton() returns 1 only for a well-formed address; 0 means that the text could not be
    // parsed.
    if (inet_pton(AF_INET, address.ip.c_str(), &in->sin_addr) != 1) continue;
    sockets.push_back(storage);
  }
  return lyr_IPv4Address(sockets);
}

}  // namespace

// --- Creation --------------------------------------------------------------

std::shared_ptr<LYRDeviceScanner> LYRDeviceScanner::create() { return create(Environment{}); }

// Creation has two phases because the filter pool and the reachability delegate need a weak
// pointer to the scanner, and none can be made before a shared_ptr owns it. The constructor
// therefore only fills in dependencies, and initPool() runs afterwards.
std::shared_ptr<LYRDeviceScanner> LYRDeviceScanner::create(Environment environment) {
  auto scanner = std::shared_ptr<LYRDeviceScanner>(new LYRDeviceScanner(std::move(environment)));
  scanner->initPool();
  // Passed as a weak pointer: the scanner owns the reachability object, and a strong reference
  // back would form a cycle.
  scanner->reachability_->setDelegate(
      std::weak_ptr<LYRNetworkReachabilityDelegate>(std::shared_ptr<LYRDeviceScanner>(scanner)));
  return scanner;
}

std::shared_ptr<LYRDeviceScanner> LYRDeviceScanner::createWithFilterCriteria(
    const std::shared_ptr<LYRFilterCriteria>& criteria) {
  return createWithFilterCriteria(criteria, Environment{});
}

// Unlike setFilterCriteria(), which takes null to mean no criteria, this way of creating a scanner
// rejects null. It must run on the main thread, because setFilterCriteria() checks for it.
std::shared_ptr<LYRDeviceScanner> LYRDeviceScanner::createWithFilterCriteria(
    const std::shared_ptr<LYRFilterCriteria>& criteria, Environment environment) {
  if (!criteria) LYRAssertionFailure("filterCriteria cannot be nil");
  auto scanner = create(std::move(environment));
  scanner->setFilterCriteria(criteria);
  return scanner;
}

// A dependency that the caller left empty gets its default here, bound to the main run loop where
// one is needed. The filled-in environment is kept, since browsers and filters are made from it
// later.
LYRDeviceScanner::LYRDeviceScanner(Environment environment) : environment_(std::move(environment)) {
  if (!environment_.dnsSd) environment_.dnsSd = platform::AvahiDnsSd::create(platform::RunLoop::main());
  if (!environment_.reachability) environment_.reachability = LYRNetworkReachability::create();
  if (!environment_.timeSource) {
    environment_.timeSource = std::make_shared<LYRRunLoopTimeSource>(platform::RunLoop::main());
  }
  if (!environment_.filterFactory) {
    environment_.filterFactory = [](std::weak_ptr<LYRDeviceFilterDelegate> delegate) {
      return LYRDeviceFilter::create(std::move(delegate));
    };
  }
  time_source_ = environment_.timeSource;
  reachability_ = environment_.reachability;
}

void LYRDeviceScanner::initPool() {
  std::weak_ptr<LYRDeviceFilterDelegate> self = std::static_pointer_cast<LYRDeviceFilterDelegate>(
      shared_from_this());
  for (int i = 0; i < kFilterPoolSize; ++i) device_filters_.push_back(environment_.filterFactory(self));
  // Mirrors how many pool filters are free: starting a run takes one off, a finished or failed run
  // adds one, and stopping the scan sets it back to the full size.
  idle_device_filters_ = kFilterPoolSize;
}

LYRDeviceScanner::~LYRDeviceScanner() {
  // stopScan() without its thread check: nothing here calls out, and a
  // destructor must not throw. The app-state list holds the scanner weakly,
  // so an entry left there by a destruction elsewhere is merely dead.
  app_state_observer_.reset();
  registered_for_app_state_notifications_ = false;
  reachability_->setDelegate({});
  reachability_->stopMonitoring();
  browse_retry_timer_.reset();
  // The first argument must stay false here. Offline notices call shared_from_this(), which throws
  // std::bad_weak_ptr once the last owner is gone.
  stopScanInternal(false, true);
  for (const auto& filter : device_filters_) filter->stop();
}

void LYRDeviceScanner::assertMainThread(const char* function) {
  if (!platform::isMainThread()) {
    LYRAssertionFailure(std::string(function) + " must be called on main thread");
  }
}

double LYRDeviceScanner::secondsSince(platform::TimePoint t) const {
  return std::chrono::duration<double>(now() - t).count();
}

// --- Public operations ---------------------------------------------------

void LYRDeviceScanner::startScan() {
  assertMainThread("-[LYRDeviceScanner startScan]");
  if (!registered_for_app_state_notifications_) {
    registered_for_app_state_notifications_ = true;
    // The events come on whichever thread posts them; the scanner lives on
    // the main thread, so one posted elsewhere is carried over there.
    app_state_observer_ = platform::dispatch::AppStateObserver::onMainThread<LYRDeviceScanner>(
        weak_from_this(), &LYRDeviceScanner::appDidEnterBackground,
        &LYRDeviceScanner::appWillEnterForeground);
  }
  // A repeated call while monitoring is on changes nothing. The browse itself begins in
  // networkReachabilityStatusDidChange().
  if (reachability_->isMonitoring()) return;
  LYR_LOG("reachability start monitoring");
  reachability_->startMonitoring();
}

void LYRDeviceScanner::stopScan() {
  assertMainThread("-[LYRDeviceScanner stopScan]");
  // Tells code further up the stack, which may be in the middle of calling listeners, that its
  // scan is over. Such code saved the number beforehand: having saved 4 and now finding 5, it
  // returns without touching entries or timers.
  ++stop_generation_;
  registered_for_app_state_notifications_ = false;
  app_state_observer_.reset();
  reachability_->stopMonitoring();
  cancelBrowseRetry();
  // Entries are dropped without offline notices, so nothing counts the online receivers down and
  // the counter is cleared by hand below.
  stopScanInternal(false, true);
  discovered_devices_count_ = 0;
  scan_suspended_ = false;
}

void LYRDeviceScanner::addListener(const std::shared_ptr<LYRDeviceScannerListener>& listener) {
  assertMainThread("-[LYRDeviceScanner addListener:]");
  // Listeners are held weakly and dead ones are swept out here. There is no check for duplicates:
  // a listener added twice is called twice, and one removeListener() call takes out both.
  std::erase_if(listeners_, [](const auto& proxy) { return proxy.expired(); });
  listeners_.push_back(listener);
}

void LYRDeviceScanner::removeListener(const std::shared_ptr<LYRDeviceScannerListener>& listener) {
  assertMainThread("-[LYRDeviceScanner removeListener:]");
  std::erase_if(listeners_, [&](const auto& proxy) { return proxy.lock() == listener; });
}

// Lists the receivers that listeners have been told are online; those still resolving or being
// filtered are left out. Callers get copies, whereas listeners are handed the entry's own
// instance.
std::vector<std::shared_ptr<LYRDevice>> LYRDeviceScanner::devices() const {
  std::vector<std::shared_ptr<LYRDevice>> out;
  for (const auto& [name, entry] : device_entries_) {
    if (entry->notified_online && entry->device) out.push_back(entry->device->copy());
  }
  return out;
}

// New criteria change which subtypes are browsed, so a running scan is torn down with offline
// notices and started afresh. When no scan is running, the criteria are just stored for the next
// start.
void LYRDeviceScanner::setFilterCriteria(const std::shared_ptr<LYRFilterCriteria>& criteria) {
  assertMainThread("-[LYRDeviceScanner setFilterCriteria:]");
  // Holds the scanner alive through the method, as a listener called from here might release the
  // last outside reference to it.
  auto self = shared_from_this();
  const bool wasScanning = scanning_;
  const uint64_t generation = stop_generation_;
  if (wasScanning) stopScanInternal(true, true);
  filter_criteria_ = criteria ? criteria->copy() : nullptr;
  subtypes_ = subtypesForCriteria(filter_criteria_.get());
  // A listener told of the receivers going offline may have stopped the
  // scan; the new criteria apply when it is started again.
  if (wasScanning && !stoppedSince(generation)) startScanInternal();
}

// Turns criteria into the DNS-SD subtypes to browse for, one for the application ID and one for
// each namespace. An application ID of ABCD1234 with two namespaces gives three: "_ABCD1234" and
// two that start with "_%" followed by the SHA-1 of the namespace's bytes. Null criteria give an
// empty list, so only the plain service type is browsed.
std::vector<std::string> LYRDeviceScanner::subtypesForCriteria(const LYRFilterCriteria* criteria) {
  std::vector<std::string> subtypes;
  if (!criteria) return subtypes;
  if (criteria->applicationID()) subtypes.push_back("_" + *criteria->applicationID());
  if (criteria->namespaces()) {
    for (const std::string& name : *criteria->namespaces()) {
      subtypes.push_back("_%" + lyr_SHA1Hash(std::vector<uint8_t>(name.begin(), name.end())));
    }
  }
  return subtypes;
}

void LYRDeviceScanner::setPassiveScan(bool passiveScan) {
  assertMainThread("-[LYRDeviceScanner setPassiveScan:]");
  if (passive_scan_ == passiveScan) return;
  passive_scan_ = passiveScan;
  // Leaving passive mode starts waiting entries at once instead of at the next interval tick.
  // Entering it stops nothing that is running; it only changes what later ticks do.
  if (!passive_scan_) {
    auto self = shared_from_this();
    filterNextDevices();
  }
}

std::string LYRDeviceScanner::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<") + address + ":LYRDeviceScanner> scanning? " + yesNo(scanning_) +
         ", suspended? " + yesNo(scan_suspended_);
}

std::shared_ptr<LYRDeviceScannerEntry> LYRDeviceScanner::entryForTesting(
    const std::string& name) const {
  return entryNamed(name);
}

// --- Application state ---------------------------------------------------

void LYRDeviceScanner::appDidEnterBackground() {
  assertMainThread("-[LYRDeviceScanner appDidEnterBackground]");
  // An event that still arrives after stopScan() is ignored; acting on it could mark a stopped
  // scan as suspended and bring it back with the foreground.
  if (!registered_for_app_state_notifications_) return;
  LYR_LOG("appDidEnterBackground; scanning=%d", scanning_ ? 1 : 0);
  // A scan waiting to retry a failed browse counts as scanning: it must
  // come back with the foreground.
  const bool wasScanning = scanning_ || browse_retry_timer_;
  cancelBrowseRetry();
  // Neither notices nor removal: receivers stay listed while the app is away, and the list can be
  // carried on if the same network is there on return.
  stopScanInternal(false, false);
  if (wasScanning) {
    scan_suspended_ = true;
    bssid_when_suspended_ = reachability_->currentWiFiBSSID();
  }
  reachability_->stopMonitoring();
}

void LYRDeviceScanner::appWillEnterForeground() {
  assertMainThread("-[LYRDeviceScanner appWillEnterForeground]");
  if (!registered_for_app_state_notifications_) return;
  LYR_LOG("appWillEnterForeground; _scanSuspended=%d", scan_suspended_ ? 1 : 0);
  // Only monitoring starts here. The scan resumes from the status report that follows, which first
  // decides whether the kept list still holds.
  if (scan_suspended_) reachability_->startMonitoring();
}

// --- Reachability --------------------------------------------------------

void LYRDeviceScanner::networkReachabilityStatusDidChange(int64_t status, bool networkDidChange) {
  LYR_LOG("networkReachabilityStatusDidChange:%d networkDidChange:%d", static_cast<int>(status),
          networkDidChange ? 1 : 0);
  auto self = shared_from_this();
  const uint64_t generation = stop_generation_;
  if (status == LYRNetworkReachability::kStatusLocalWiFi) {
    bool purged = false;
    // After a stay in the background, a matching base station outweighs networkDidChange and the
    // kept receivers stay online. With no saved BSSID, or a different one, networkDidChange alone
    // decides whether they are purged.
    if (bssid_when_suspended_ &&
        LYRStringsEqual(reachability_->currentWiFiBSSID(), bssid_when_suspended_)) {
      LYR_LOG("network is the same one as when scan was suspended");
    } else if (networkDidChange) {
      purgeAllOnlineDevices();
      if (stoppedSince(generation)) return;  // a listener stopped the scan
      purged = true;
    }
    scan_suspended_ = false;
    // The saved BSSID serves one comparison. Left in place, it could match during a later network
    // change and keep receivers that should be purged.
    bssid_when_suspended_.reset();
    LYR_LOG("Restarting scan after WiFi acquired or network changed");
    if (purged && scanning_) {
      // Moved to another base station while scanning: the running browse
      // has reported its instances already and would not report them again
      // before the next rescan, so the purged receivers that are still
      // there (a roam within one network) would stay unlisted until then.
      stopNetServiceScan();
      startNetServiceScan();
    } else {
      // Does nothing if a scan is already running, so a repeated Wi-Fi report without a network
      // change leaves the browse alone.
      startScanInternal();
    }
  } else {
    LYR_LOG("Suspending scan due to loss of WiFi");
    // Any status other than local Wi-Fi lands here. The retry is cancelled first, as the next
    // Wi-Fi report starts the scan itself.
    cancelBrowseRetry();
    stopScanInternal(true, true);
    if (stoppedSince(generation)) return;  // stopped, not suspended
    scan_suspended_ = true;
    bssid_when_suspended_.reset();
  }
}

// --- Starting and stopping -----------------------------------------------

void LYRDeviceScanner::startScanInternal() {
  if (scanning_) return;
  cancelBrowseRetry();
  scanning_ = true;
  startNetServiceScan();
  std::weak_ptr<LYRDeviceScanner> weak = weak_from_this();
  // The rescan timer renews the browse and the interval timer does the housekeeping on entries.
  // Both callbacks hold the scanner weakly, since the scanner owns the timers and a strong capture
  // would keep it alive for as long as they run.
  rescan_timer_ = time_source_->schedule(LYRSeconds(kRescanSeconds), LYRSeconds(kRescanSeconds),
                                         platform::Duration::zero(), [weak] {
                                           if (auto self = weak.lock()) self->rescanTimerDidFire();
                                         });
  interval_timer_ = time_source_->schedule(
      LYRSeconds(kIntervalSeconds), LYRSeconds(kIntervalSeconds),
      LYRSeconds(kIntervalToleranceSeconds), [weak] {
        if (auto self = weak.lock()) self->intervalTimerDidFire();
      });
}

// The flags are used in three pairings. Losing Wi-Fi, changing criteria or a failed browse notify
// and remove; stopScan() and the destructor remove silently; the background does neither and keeps
// the entries. Only the first block depends on a running scan, so notices and removal also happen
// when it had already ended.
void LYRDeviceScanner::stopScanInternal(bool notifyAllOffline, bool removeEntries) {
  if (scanning_) {
    if (interval_timer_) interval_timer_->invalidate();
    interval_timer_.reset();
    if (rescan_timer_) rescan_timer_->invalidate();
    rescan_timer_.reset();
    for (const auto& [name, entry] : device_entries_) entry->filter_state = Entry::kNotFiltering;
    for (const auto& filter : device_filters_) filter->stop();
    // The filters were all just stopped, so the whole pool counts as free, however many runs were
    // under way.
    idle_device_filters_ = kFilterPoolSize;
    stopNetServiceScan();
    // Cleared before listeners are called, so that one which calls setFilterCriteria() from its
    // offline notice only stores the criteria and does not start a scan inside this teardown.
    scanning_ = false;
  }
  if (notifyAllOffline) {
    const uint64_t generation = stop_generation_;
    purgeAllOnlineDevices();
    if (stoppedSince(generation)) return;  // stopScan() removed everything
  }
  if (removeEntries) {
    for (const auto& [name, entry] : device_entries_) {
      if (entry->net_service) {
        entry->net_service->setDelegate({});
        entry->net_service->stop();
      }
    }
    device_entries_.clear();
  } else {
    for (const auto& [name, entry] : device_entries_) {
      // Resolved entries go back to unresolved too. A fresh network find does not resolve an entry
      // marked as resolved, so without this the kept receivers would not be checked again when the
      // scan returns.
      entry->resolve_state = Entry::kUnresolved;
      entry->filter_state = Entry::kNotFiltering;
    }
  }
}

void LYRDeviceScanner::startBrowser(const std::shared_ptr<platform::ServiceBrowser>& browser,
                                    const std::string& type) {
  // The delegate is set before the search begins, so that early results have somewhere to go.
  browser->setDelegate(
      std::weak_ptr<platform::ServiceBrowserDelegate>(std::shared_ptr<LYRDeviceScanner>(
          shared_from_this())));
  browser->searchForServices(type, kServiceDomain);
}

// Runs one browser per subtype plus one for the plain service type. The plain one also finds
// receivers that do not advertise subtypes; the subtype ones show which criteria a receiver meets.
// For the subtype "_ABCD1234" the search type is the service type followed by ",_ABCD1234".
void LYRDeviceScanner::startNetServiceScan() {
  LYR_LOG("startNetServiceScan");
  if (!mdns_filtering_disabled_) {
    for (const std::string& subtype : subtypes_) {
      auto browser = environment_.dnsSd->createBrowser();
      // Recorded before its search starts, because a find from a browser that is not in this list
      // is ignored.
      net_service_subtype_browsers_.emplace_back(browser, subtype);
      startBrowser(browser, std::string(kServiceType) + "," + subtype);
    }
  }
  net_service_browser_ = environment_.dnsSd->createBrowser();
  startBrowser(net_service_browser_, kServiceType);
}

void LYRDeviceScanner::stopNetServiceScan() {
  LYR_LOG("stopNetServiceScan");
  if (net_service_browser_) {
    net_service_browser_->setDelegate({});
    net_service_browser_->stop();
    net_service_browser_.reset();
  }
  // The list is emptied before the browsers are stopped, so a callback that comes from one of them
  // meanwhile is treated as coming from a dropped browser.
  auto subtypeBrowsers = std::move(net_service_subtype_browsers_);
  net_service_subtype_browsers_.clear();
  for (const auto& [browser, subtype] : subtypeBrowsers) {
    browser->setDelegate({});
    browser->stop();
  }
  // Service objects belong to the browse that found them and go with it, but the entries and their
  // devices stay. The next find with the same name attaches a new service object. An entry caught
  // in mid-resolution becomes unresolved, since its result can no longer arrive.
  for (const auto& [name, entry] : device_entries_) {
    if (entry->resolve_state == Entry::kResolving) entry->resolve_state = Entry::kUnresolved;
    if (entry->net_service) {
      entry->net_service->setDelegate({});
      entry->net_service->stop();
      entry->net_service.reset();
    }
  }
}

// Empties the map before telling anyone, so a listener that asks for devices() sees none of the
// old receivers, and callers that compare entryNamed() with their entry notice that it is gone.
// Services are silenced in a first pass, ahead of the notices.
void LYRDeviceScanner::purgeAllOnlineDevices() {
  LYR_LOG("purgeAllOnlineDevices");
  auto old = std::move(device_entries_);
  device_entries_.clear();
  for (const auto& [name, entry] : old) {
    if (entry->net_service) {
      entry->net_service->setDelegate({});
      entry->net_service->stop();
      entry->net_service.reset();
    }
  }
  const uint64_t generation = stop_generation_;
  for (const auto& [name, entry] : old) {
    if (entry->notified_online) notifyDeviceOffline(entry);
    // Stopped from inside: listeners hear nothing more, and the count was
    // set to 0 by the stop.
    if (stoppedSince(generation)) return;
  }
  discovered_devices_count_ = 0;
}

// --- Browse failure recovery ---------------------------------------------

void LYRDeviceScanner::cancelBrowseRetry() {
  if (browse_retry_timer_) browse_retry_timer_->invalidate();
  browse_retry_timer_.reset();
}

void LYRDeviceScanner::scheduleBrowseRetry() {
  cancelBrowseRetry();
  // The delay is read before it is doubled, so the first retry waits the initial delay D, the next
  // 2D, then 4D, up to the maximum. A browse find or a completed rescan period sets it back to D.
  const double delay = browse_retry_delay_;
  browse_retry_delay_ = std::min(browse_retry_delay_ * 2, kMaxBrowseRetrySeconds);
  LYR_LOG("retrying the browse in %.1f s", delay);
  std::weak_ptr<LYRDeviceScanner> weak = weak_from_this();
  // The zero interval makes this a one-shot timer; another failure has to schedule the next try.
  browse_retry_timer_ = time_source_->schedule(LYRSeconds(delay), platform::Duration::zero(),
                                               platform::Duration::zero(), [weak] {
                                                 if (auto self = weak.lock()) {
                                                   self->browseRetryDidFire();
                                                 }
                                               });
}

void LYRDeviceScanner::browseRetryDidFire() {
  // The handle is cleared even if nothing is restarted, because appDidEnterBackground() reads a
  // non-null handle as a scan waiting to come back.
  browse_retry_timer_.reset();
  // Only a scan that is still wanted and has a network comes back: a stop,
  // a suspension or the background cancelled the retry already.
  if (scanning_ || !reachability_->isMonitoring() ||
      reachability_->currentStatus() != LYRNetworkReachability::kStatusLocalWiFi) {
    return;
  }
  LYR_LOG("retrying the browse");
  auto self = shared_from_this();
  startScanInternal();
}

void LYRDeviceScanner::netServiceBrowserDidNotSearch(platform::ServiceBrowser& browser,
                                                     const platform::DnsSdError& error) {
  LYR_LOG("Failed to search for net services with error dictionary %s",
          error.description().c_str());
  // A late error from a browser that was already replaced must not tear down the scan that
  // followed it.
  if (!isCurrentBrowser(browser)) return;
  auto self = shared_from_this();
  // The scan cannot go on with a broken browse, but it must not die
  // silently: the receivers it announced are no longer watched, so
  // listeners hear that they went offline, and the browse is tried again
  // with backoff (a restarted daemon is found on the next try).
  const uint64_t generation = stop_generation_;
  stopScanInternal(true, true);
  if (stoppedSince(generation)) return;
  // Once suspended, the scan is brought back by the next Wi-Fi report, so a retry is scheduled
  // only when none of the other paths has charge of it.
  if (reachability_->isMonitoring() && !scanning_ && !scan_suspended_) scheduleBrowseRetry();
}

// --- Timers --------------------------------------------------------------

void LYRDeviceScanner::rescanTimerDidFire() {
  // The browse survived a whole period: the daemon is working.
  browse_retry_delay_ = kFirstBrowseRetrySeconds;
  // Listeners notice nothing of this restart: entries and their online state survive, and only the
  // service objects are exchanged.
  stopNetServiceScan();
  startNetServiceScan();
}

// Housekeeping in two passes. The first goes through the entries, expires silent ones, marks some
// for filtering and re-resolves others; the second sends the offline notices. Listeners can change
// the map or stop the scan, so they are kept out of the first pass. Filters are handed out at the
// end, when the marks are in place.
void LYRDeviceScanner::intervalTimerDidFire() {
  LYR_LOG("intervalTimerDidFire");
  auto self = shared_from_this();
  const platform::TimePoint t = now();
  std::vector<std::shared_ptr<Entry>> expired;
  for (const auto& entry : entriesSnapshot()) {
    if (std::chrono::duration<double>(t - entry->last_discovered_timestamp).count() >=
        kExpirySeconds) {
      // Straight to the system log, whatever the kit logger's delegate.
      std::fprintf(stderr, "device discovery timeout for %s\n",
                   entry->service_instance_name.c_str());
      // The second pass removes an entry only if it has no subtypes left or subtype filtering is
      // off, so clearing them here makes sure that a timed-out entry really goes.
      entry->removeAllSubtypes();
      expired.push_back(entry);
      continue;
    }
    // An entry that has not yielded a device has nothing to recheck; it stays until a resolution
    // succeeds or it times out.
    if (!entry->device) continue;
    // Limits the steps below, subtype expiry included, to one round per entry in each refilter
    // period, however often the timer fires.
    if (std::chrono::duration<double>(t - entry->last_filter_or_resolve_timestamp).count() <
        kRefilterSeconds) {
      continue;
    }
    entry->last_filter_or_resolve_timestamp = t;
    // In passive mode a receiver without subtype support is filtered until a run has finished for
    // it. In active mode such receivers are filtered repeatedly, and so are those whose status
    // text is still missing.
    const bool refilter = passive_scan_
                              ? (!entry->filtered && !entry->supports_subtype_queries)
                              : (!entry->supports_subtype_queries || !entry->device->statusText());
    // The legacy re-filter backs off while runs find nothing new (see
    // LYRDeviceScannerEntry::refilter_interval_seconds).
    const bool refilterDue =
        std::chrono::duration<double>(t - entry->last_filter_result_timestamp).count() >=
        std::max(entry->refilter_interval_seconds, kRefilterSeconds);
    if (refilter && refilterDue) {
      LYR_LOG("scheduling %s for refiltering", describe(entry->device).c_str());
      // Only marks the entry; filterNextDevices() below starts the run. An entry already being
      // filtered keeps its state, so it does not get a second run.
      if (entry->filter_state == Entry::kNotFiltering) entry->filter_state = Entry::kWaitingForFilter;
    }
    // In active mode a resolution doubles as a check for life, because its result renews
    // last_discovered_timestamp. Passive mode leaves this out and relies on finds and filter
    // results.
    if (!passive_scan_ && entry->resolve_state != Entry::kResolving) {
      LYR_LOG("re-resolving %s", describe(entry->device).c_str());
      resolve(entry);
    }
    // Losing one subtype takes the receiver offline, as it no longer shows every criterion. If
    // others remain the entry is kept, and finding the missing subtype again can publish it anew.
    if (entry->removeSubtypesOlderThan(t - LYRSeconds(kExpirySeconds))) {
      LYR_LOG("removed some expired subtypes");
      expired.push_back(entry);
    }
  }
  const uint64_t generation = stop_generation_;
  for (const auto& entry : expired) {
    if (entry->notified_online) notifyDeviceOffline(entry);
    // A listener stopped the scan: the entries left in `expired` belong to
    // it, and telling of them would count them offline a second time.
    if (stoppedSince(generation)) return;
    if (!entry->hasSubtypes() || mdns_filtering_disabled_) removeEntry(entry);
  }
  filterNextDevices();
}

// --- Browse results ------------------------------------------------------

bool LYRDeviceScanner::isCurrentBrowser(const platform::ServiceBrowser& browser) const {
  if (net_service_browser_.get() == &browser) return true;
  return std::any_of(net_service_subtype_browsers_.begin(), net_service_subtype_browsers_.end(),
                     [&](const auto& item) { return item.first.get() == &browser; });
}

// Enters a find into the map and decides whether to resolve it. One receiver is reported by the
// plain browser and again by each subtype browser that matches, and these reports meet in a single
// entry under the instance name. A find for an entry that is already resolving starts no second
// resolution.
void LYRDeviceScanner::netServiceBrowserDidFindService(
    platform::ServiceBrowser& browser, const std::shared_ptr<platform::NetService>& service,
    platform::BrowseSource source, bool moreComing) {
  (void)moreComing;
  std::optional<std::string> subtype;
  if (net_service_browser_.get() != &browser) {
    auto found = std::find_if(net_service_subtype_browsers_.begin(),
                              net_service_subtype_browsers_.end(),
                              [&](const auto& item) { return item.first.get() == &browser; });
    if (found == net_service_subtype_browsers_.end()) return;  // a browser already dropped
    // The service itself does not say which subtype matched; that is known only from the browser
    // that reported it.
    subtype = found->second;
  }
  if (subtype && std::find(subtypes_.begin(), subtypes_.end(), *subtype) == subtypes_.end()) {
    LYR_LOG("unexpected response subtype %s; ignoring", subtype->c_str());
    return;
  }
  auto self = shared_from_this();
  LYR_LOG("found %s,%s", service->name().c_str(), subtype.value_or("(null)").c_str());
  // A browse delivered: the daemon is working again.
  browse_retry_delay_ = kFirstBrowseRetrySeconds;
  const platform::TimePoint t = now();
  auto entry = entryNamed(service->name());
  if (entry) {
    // Refills the gap left by a browse restart, which drops the service objects but keeps the
    // entries.
    if (!entry->net_service) entry->net_service = service;
  } else {
    entry = std::make_shared<Entry>(service);
    entry->last_discovered_timestamp = t;  // expires unless it answers
    device_entries_[service->name()] = entry;
  }
  // Only an answer is a sign of life. Every rescan's new search hands out
  // the daemon's cached pointer records again, and those outlive a receiver
  // that lost power by over an hour: counting them would keep it online
  // that long. A cached find is confirmed by resolving it instead.
  const bool fromCache = source == platform::BrowseSource::kCache;
  if (!fromCache) entry->last_discovered_timestamp = t;
  const bool newSubtype = subtype ? entry->addSubtype(*subtype, t) : false;
  if (entry->resolve_state == Entry::kResolved) {
    // A further subtype may be the last one that the receiver needed in order to be published.
    if (newSubtype) maybePublishDevice(entry);
    // Looked up again because publishing calls listeners, and one of them may have stopped the
    // scan or caused the entry to be replaced.
    if (fromCache && entryNamed(service->name()) == entry &&
        entry->resolve_state == Entry::kResolved) {
      LYR_LOG("re-resolving %s", service->name().c_str());
      resolve(entry);
    }
  } else if (entry->resolve_state == Entry::kUnresolved) {
    LYR_LOG("resolving %s", service->name().c_str());
    resolve(entry);
  }
}

// A removal reported by any current browser, including a subtype one, ends the whole entry.
void LYRDeviceScanner::netServiceBrowserDidRemoveService(
    platform::ServiceBrowser& browser, const std::shared_ptr<platform::NetService>& service,
    bool moreComing) {
  (void)moreComing;
  if (!isCurrentBrowser(browser)) return;
  LYR_LOG("Net service removed: %s", service->name().c_str());
  auto entry = entryNamed(service->name());
  if (!entry) return;
  auto self = shared_from_this();
  if (entry->notified_online) notifyDeviceOffline(entry);
  removeEntry(entry);
}

// --- Resolution ----------------------------------------------------------

void LYRDeviceScanner::resolve(const std::shared_ptr<Entry>& entry) {
  // A browse restart has just dropped the service object, and the new
  // search hands it back in a moment. The entry keeps its state, so that
  // find starts the resolution: marked as resolving, it would be passed
  // over by that find and by every pass until the next browse stop, and a
  // pass that comes with each browse restart would mark it again, until the
  // entry expired while its receiver answered.
  if (!entry->net_service) return;
  entry->resolve_state = Entry::kResolving;
  // The delegate is set again for every resolution: an earlier result
  // cleared it, and a resolution nobody hears would leave the entry
  // resolving until the next browse stop.
  entry->net_service->setDelegate(std::weak_ptr<platform::NetServiceDelegate>(
      std::shared_ptr<LYRDeviceScanner>(shared_from_this())));
  entry->net_service->resolveWithTimeout(kResolveTimeoutSeconds);
}

void LYRDeviceScanner::netServiceDidNotResolve(platform::NetService& service,
                                               const platform::DnsSdError& error) {
  LYR_LOG("Failed to resolve net service '%s' with error dictionary %s", service.name().c_str(),
          error.description().c_str());
  // The receiver is not taken offline for a failed resolution; the next find tries again, and only
  // a lasting silence expires it.
  if (auto entry = entryNamed(service.name())) entry->resolve_state = Entry::kUnresolved;
}

void LYRDeviceScanner::netServiceDidResolveAddress(platform::NetService& service) {
  LYR_LOG("resolved address for '%s'", service.name().c_str());
  updateDeviceEntryForService(service);
}

void LYRDeviceScanner::netServiceDidUpdateTXTRecordData(platform::NetService& service,
                                                        const std::vector<uint8_t>& data) {
  (void)data;  // the service holds the same bytes
  LYR_LOG("Updated TXT record for '%s'", service.name().c_str());
  updateDeviceEntryForService(service);
}

// Turns a resolved service into a device and folds it into its entry. There are three outcomes: a
// first device for the entry, new data for the same device, or a different device under the same
// instance name. The last is handled as one receiver leaving and another arriving.
void LYRDeviceScanner::updateDeviceEntryForService(platform::NetService& service) {
  const std::string name = service.name();
  LYR_LOG("updateDeviceEntryForService: '%s'", name.c_str());
  auto entry = entryNamed(name);
  if (!entry) {
    LYR_LOG("resolve result for unknown service instance '%s'; ignoring", name.c_str());
    return;
  }
  auto self = shared_from_this();
  if (!entry->net_service) entry->net_service = service.shared_from_this();
  // Renewed before the answer is examined, so even a receiver without a usable address counts as
  // alive.
  entry->last_discovered_timestamp = now();

  const auto address = firstIPv4Address(service.addresses());
  if (!address) {
    LYR_LOG("No IPv4 address for '%s', ignoring", name.c_str());
    // Back to unresolved, so the next browse hit or housekeeping pass
    // resolves again instead of the entry waiting for a browse stop.
    entry->resolve_state = Entry::kUnresolved;
    return;
  }
  // No further reports from this resolution; a re-resolution asks again.
  service.setDelegate({});
  service.stop();

  const int servicePort = service.port();
  const std::vector<uint8_t> txt = service.txtRecordData();
  // The service's port is preferred; if it is 0 or negative, the port of the chosen address is
  // used.
  LYRDeviceTXTRecord::Result parsed = LYRDeviceTXTRecord::parse(
      name, address->IPAddress(), servicePort > 0 ? static_cast<uint32_t>(servicePort)
                                                  : address->port(),
      txt);
  if (!parsed.device) {
    LYR_LOG("Invalid data for '%s', ignoring (%s)", name.c_str(), parsed.skipReason.c_str());
    // An earlier device stays in the entry, so one unreadable record does not take a published
    // receiver offline.
    entry->resolve_state = Entry::kUnresolved;
    return;
  }
  entry->resolve_state = Entry::kResolved;
  std::shared_ptr<LYRDevice> device = parsed.device;

  if (entry->device) {
    std::shared_ptr<LYRDevice> old = entry->device;
    // A status text learned earlier, for instance through filtering, is carried over when the new
    // record has none. Otherwise each resolution would lose it and could report a change that did
    // not happen.
    if (!device->statusText()) device->setStatusText(old->statusText());
    if (old->isSameDeviceAs(*device)) {
      if (!old->isEqual(*device)) {
        // Updated in place, not replaced: a filter result is matched to its entry by the device's
        // address, and a running filter holds this very instance.
        old->copyFrom(*device);
        entry->refilter_interval_seconds = kRefilterSeconds;
        notifyDeviceChanged(entry);
        if (entryNamed(name) != entry) return;  // a listener stopped or replaced the scan
        if (!entry->supports_subtype_queries || !old->statusText()) {
          LYR_LOG("subtype queries not supported or no status text; starting legacy filtering");
          // Makes the end of the filter run count as a change, even if the filter itself found
          // nothing new. If a run is already under way, no second one starts and the mark applies
          // to that one.
          entry->changed_during_filtering = true;
          startFilteringDevice(entry);
        }
      }
      maybePublishDevice(entry);
      return;
    }
    // The old device is announced as gone while the entry still holds it, since the notice reads
    // entry->device.
    notifyDeviceOffline(entry);
    if (entryNamed(name) != entry) return;
    entry->device = device;
    entry->refilter_interval_seconds = kRefilterSeconds;
    // A zero time point lies far enough back for the backoff not to delay a filtering of the new
    // device.
    entry->last_filter_result_timestamp = {};
    // A filter run on the old record reports on that record, which no entry
    // holds any more, so its result is dropped; the new record starts its
    // own filtering rather than waiting for a run that will never count.
    entry->filter_state = Entry::kNotFiltering;
    entry->changed_during_filtering = false;
    entry->filtered = false;
  } else {
    entry->device = device;
    entry->supports_subtype_queries = parsed.supportsSubtypeQueries;
    entry->refilter_interval_seconds = kRefilterSeconds;
  }

  // When subtype browsers run and the receiver supports them, the browse already checks the
  // criteria, so a later filter run is given none. Otherwise the run has to check the application
  // ID and namespaces itself.
  if (!net_service_subtype_browsers_.empty() && entry->supports_subtype_queries) {
    entry->filter_application_id.reset();
    entry->filter_namespaces.reset();
  } else {
    entry->filter_application_id =
        filter_criteria_ ? filter_criteria_->applicationID() : std::nullopt;
    entry->filter_namespaces = filter_criteria_ ? filter_criteria_->namespaces() : std::nullopt;
  }
  maybePublishDevice(entry);
}

// --- Publishing and legacy filtering -------------------------------------

void LYRDeviceScanner::maybePublishDevice(const std::shared_ptr<Entry>& entry) {
  // Callers may come here repeatedly, with each new subtype or resolution; an entry that is online
  // already or has no device yet is passed over.
  if (entry->notified_online || !entry->device) return;
  LYR_LOG("maybePublishDevice: %s", describe(entry->device).c_str());
  if (!net_service_subtype_browsers_.empty()) {
    if (entry->hasSubtypes() || entry->supports_subtype_queries) {
      // Each criterion must have been seen. With an application ID and two namespaces, subtypes_
      // holds three, so a receiver found under two of them waits here until the third browser
      // reports it.
      if (entry->subtypes.size() == subtypes_.size()) {
        LYR_LOG("subtype filtering finished for %s; notifying it as online",
                describe(entry->device).c_str());
        entry->filtered = true;
        notifyDeviceOnline(entry);
        // The online notice may have led a listener to stop the scan, and filtering an entry that
        // has left the map would take up a pool filter for nothing.
        if (entryNamed(entry->service_instance_name) != entry || !entry->device) return;
        if (!entry->device->statusText()) {
          LYR_LOG("no status text; starting legacy filtering");
          startFilteringDevice(entry);
        }
      }
    } else {
      LYR_LOG("[A] starting legacy filtering for %s", describe(entry->device).c_str());
      startFilteringDevice(entry);
    }
    return;
  }
  // Without subtype browsers a receiver skips filtering only if there is nothing left to learn or
  // check: it supports subtype queries, has a status text, and no criteria are set for it.
  if (entry->supports_subtype_queries && entry->device->statusText() &&
      !entry->filter_application_id && !entry->filter_namespaces) {
    entry->filtered = true;
    notifyDeviceOnline(entry);
  } else {
    LYR_LOG("[B] starting legacy filtering for %s", describe(entry->device).c_str());
    startFilteringDevice(entry);
  }
}

void LYRDeviceScanner::startFilteringDevice(const std::shared_ptr<Entry>& entry) {
  // One pool filter per receiver: a run already working on this record
  // reports on the same instance, so a second one would only hold a slot.
  if (entry->filter_state == Entry::kFiltering) return;
  for (const auto& filter : device_filters_) {
    if (filter->active()) continue;
    LYR_LOG("starting filter for device: %s", describe(entry->device).c_str());
    entry->filter_state = Entry::kFiltering;
    --idle_device_filters_;
    // Hands over the entry's own device instance; filteringFinishedForDevice() and
    // filteringFailedForDevice() find the entry again by that pointer.
    filter->filterDevice(entry->device, entry->filter_application_id, entry->filter_namespaces);
    return;
  }
  // The whole pool is busy. The entry waits until filterNextDevices() runs, after a filter result
  // or an interval tick.
  entry->filter_state = Entry::kWaitingForFilter;
}

void LYRDeviceScanner::filterNextDevices() {
  for (const auto& entry : entriesSnapshot()) {
    if (idle_device_filters_ <= 0) return;
    if (entry->filter_state != Entry::kWaitingForFilter || !entry->device) continue;
    // The snapshot can outlive the map's contents, so an entry removed or replaced in the meantime
    // is skipped.
    if (entryNamed(entry->service_instance_name) != entry) continue;
    LYR_LOG("in filterNextDevices; start filtering %s", describe(entry->device).c_str());
    startFilteringDevice(entry);
  }
}

// Sets how long the interval timer waits before filtering this entry again. Starting from
// kRefilterSeconds = R, runs without news give 2R, then 4R, up to the maximum; a change brings it
// straight back to R.
void LYRDeviceScanner::filterRunEnded(const std::shared_ptr<Entry>& entry, bool somethingChanged) {
  entry->last_filter_result_timestamp = now();
  if (somethingChanged) {
    entry->refilter_interval_seconds = kRefilterSeconds;
  } else {
    entry->refilter_interval_seconds =
        std::min(std::max(entry->refilter_interval_seconds, kRefilterSeconds) * 2,
                 kMaxRefilterSeconds);
  }
}

void LYRDeviceScanner::filteringFinishedForDevice(const std::shared_ptr<LYRDevice>& device,
                                                  bool result, bool deviceChanged) {
  LYR_LOG("filtering finished for %s: accepted=%d, deviceChanged=%d", describe(device).c_str(),
          result ? 1 : 0, deviceChanged ? 1 : 0);
  // Counted before the entry is looked up, because the filter is free again even when its device
  // has since been replaced or removed.
  ++idle_device_filters_;
  std::shared_ptr<Entry> entry;
  for (const auto& [name, candidate] : device_entries_) {
    // Compares pointers, not contents, so a result for a replaced device finds no entry even if
    // the new one has the same instance name.
    if (candidate->device == device) entry = candidate;
  }
  if (!entry) {
    LYR_LOG("got a filter result for an unknown device %s; ignoring it", describe(device).c_str());
    return;
  }
  auto self = shared_from_this();
  // Saved before the reset below, as it still decides both the backoff and whether listeners are
  // told of a change.
  const bool changedDuringFiltering = entry->changed_during_filtering;
  entry->last_discovered_timestamp = now();
  entry->filtered = true;
  entry->filter_state = Entry::kNotFiltering;
  entry->changed_during_filtering = false;
  filterRunEnded(entry, changedDuringFiltering || deviceChanged);
  if (!result) {
    // A rejected receiver leaves the map altogether, so its next find creates a new entry and it
    // is examined afresh. The local pointer keeps this entry alive for the offline notice.
    removeEntry(entry);
    if (entry->notified_online) notifyDeviceOffline(entry);
  } else if (!entry->notified_online) {
    LYR_LOG("notifyDeviceOnline after filter accepted device");
    notifyDeviceOnline(entry);
  } else if (changedDuringFiltering || deviceChanged) {
    notifyDeviceChanged(entry);
  }
  // Passes the freed filter to the next waiting entry. If a listener stopped the scan above, the
  // map is empty and nothing starts.
  filterNextDevices();
}

// A failed run says nothing about the receiver, so its online state stays as it was and listeners
// are not told. It counts as a run without news, which lengthens the wait before the next one.
void LYRDeviceScanner::filteringFailedForDevice(const std::shared_ptr<LYRDevice>& device,
                                                const std::shared_ptr<LYRError>& error) {
  LYR_LOG("Filter failed for device '%s' with error %s", describe(device).c_str(),
          error ? error->localizedDescription().c_str() : "(null)");
  ++idle_device_filters_;
  auto self = shared_from_this();
  for (const auto& [name, entry] : device_entries_) {
    if (entry->device != device) continue;
    entry->filter_state = Entry::kNotFiltering;
    entry->changed_during_filtering = false;
    filterRunEnded(entry, false);
    break;
  }
  filterNextDevices();
}

// --- Notifications -------------------------------------------------------

std::vector<std::shared_ptr<LYRDeviceScannerListener>> LYRDeviceScanner::liveListeners() const {
  std::vector<std::shared_ptr<LYRDeviceScannerListener>> live;
  for (const auto& proxy : listeners_) {
    if (auto listener = proxy.lock()) live.push_back(std::move(listener));
  }
  return live;
}

void LYRDeviceScanner::notifyDeviceOnline(const std::shared_ptr<Entry>& entry) {
  if (entry->notified_online) return;
  auto self = shared_from_this();
  LYR_LOG("notify device online: %s", describe(entry->device).c_str());
  ++discovered_devices_count_;
  // Flag and count change before the callbacks, so a listener that calls devices() sees the
  // receiver in the list.
  entry->notified_online = true;
  // Keeps the device alive and the same for each listener, even if a callback leads to the entry
  // getting another one.
  const std::shared_ptr<LYRDevice> device = entry->device;
  for (const auto& listener : liveListeners()) listener->deviceDidComeOnline(device);
  if (device) {
    LYREventLogger::sharedInstance().logDeviceDiscovered(
        LYREventLogger::hashDeviceID(device->deviceID().value_or("")));
  }
}

void LYRDeviceScanner::notifyDeviceOffline(const std::shared_ptr<Entry>& entry) {
  if (!entry->notified_online) return;
  auto self = shared_from_this();
  LYR_LOG("notify device offline: %s", describe(entry->device).c_str());
  --discovered_devices_count_;
  // Also cleared ahead of the callbacks: devices() no longer lists the receiver while listeners
  // hear of it, and a nested call for the same entry returns at the guard above instead of
  // counting it down twice.
  entry->notified_online = false;
  const std::shared_ptr<LYRDevice> device = entry->device;
  for (const auto& listener : liveListeners()) listener->deviceDidGoOffline(device);
}

void LYRDeviceScanner::notifyDeviceChanged(const std::shared_ptr<Entry>& entry) {
  auto self = shared_from_this();
  LYR_LOG("notify device changed: %s", describe(entry->device).c_str());
  const std::shared_ptr<LYRDevice> device = entry->device;
  for (const auto& listener : liveListeners()) listener->deviceDidChange(device);
}

// --- Entries -------------------------------------------------------------

std::shared_ptr<LYRDeviceScannerEntry> LYRDeviceScanner::entryNamed(const std::string& name) const {
  auto found = device_entries_.find(name);
  return found == device_entries_.end() ? nullptr : found->second;
}

// Erases by name, but only if the map still holds this very entry. After a purge or a restart, a
// newer entry may have the same name and must stay. The service is stopped only when the entry was
// really in the map.
void LYRDeviceScanner::removeEntry(const std::shared_ptr<Entry>& entry) {
  auto found = device_entries_.find(entry->service_instance_name);
  if (found == device_entries_.end() || found->second != entry) return;
  device_entries_.erase(found);
  if (entry->net_service) {
    entry->net_service->setDelegate({});
    entry->net_service->stop();
  }
}

// Shared pointers are copied out, so callers can go on while resolutions, filters or listeners
// alter the map. Entries in the copy may since have been removed.
std::vector<std::shared_ptr<LYRDeviceScannerEntry>> LYRDeviceScanner::entriesSnapshot() const {
  std::vector<std::shared_ptr<Entry>> out;
  out.reserve(device_entries_.size());
  for (const auto& [name, entry] : device_entries_) out.push_back(entry);
  return out;
}
