/*
 * Drives the device scanner on a virtual clock, with a fake DNS-SD daemon, a scripted reachability
 * target and Wi-Fi, and pool filters whose results the test supplies. A typical test brings up the
 * network and the scan, publishes service instances, and calls advance() so that the loop delivers
 * finds, resolutions and timers. It then compares the recorded "online", "offline" and "change"
 * events with the expected list. Nothing asynchronous reaches the scanner until advance() runs,
 * and advance(0) delivers what is due without moving time. A filter's finish() or fail() takes
 * effect within the call itself, so no advance() is needed after it.
 */
#include "kit/discovery/device_scanner.h"

#include <thread>

#include <gtest/gtest.h>

#include "kit/base/assertion.h"
#include "kit/base/testing/log_capture.h"
#include "kit/channel/testing/virtual_time.h"
#include "kit/discovery/testing/fake_dns_sd.h"
#include "kit/discovery/testing/scripted_discovery.h"
#include "platform/dispatch/app_notifications.h"

namespace {

using Entry = LYRDeviceScannerEntry;
using Events = std::vector<std::string>;

// Encodes a TXT record as DNS does: one length byte before each string, so "ve=05" becomes the
// byte 5 and then its five characters. An entry must stay within 255 bytes, because the cast keeps
// only the low byte of a longer length.
std::vector<uint8_t> txt(const std::vector<std::string>& entries) {
  std::vector<uint8_t> wire;
  for (const std::string& entry : entries) {
    wire.push_back(static_cast<uint8_t>(entry.size()));
    wire.insert(wire.end(), entry.begin(), entry.end());
  }
  return wire;
}

// A receiver announced at once: version above 3 with a status text.
std::vector<std::string> modern(const std::string& id, const std::string& rs = "Idle") {
  // The status text is a parameter so that a test can publish the same receiver again with only
  // "rs" different, which must count as a change and not as another receiver.
  return {"id=" + id, "ve=05", "fn=Room " + id, "md=Stick", "ca=5", "st=1", "rs=" + rs};
}
// A receiver that a pool filter must look at first.
std::vector<std::string> legacy(const std::string& id) {
  // The positions matter: tests overwrite index 1 ("ve") and erase index 4 ("ca") to vary one
  // value. A new field belongs at the end.
  return {"id=" + id, "ve=03", "fn=Old " + id, "md=Puck", "ca=1", "st=0"};
}

// Holds the fakes and the scanner built on them. The members are public so that the lambdas in
// case tables, which receive the fixture by reference, can publish, advance and reach the fakes.
class DeviceScannerTest : public VirtualTimeTest {
 public:
  using VirtualTimeTest::advance;  // for the steps of case tables
  // The daemon, target and Wi-Fi must exist before makeScanner(), which hands them to the scanner.
  // The listener is kept in a member because the scanner holds it only weakly; a temporary would
  // be gone before the first event.
  void SetUp() override {
    VirtualTimeTest::SetUp();
    dns_sd_ = FakeDnsSd::create(loop());
    target_ = std::make_shared<ScriptedReachabilityTarget>();
    wifi_ = std::make_shared<ScriptedWifi>();
    scanner_ = makeScanner();
    listener_ = std::make_shared<RecordingListener>();
    scanner_->addListener(listener_);
  }

  void TearDown() override {
    // The scanner goes first, while the loop its timers and browses run on is still in place.
    scanner_.reset();
    VirtualTimeTest::TearDown();
  }

  // Builds a scanner on the fixture's current daemon and network. A test that assigns the result
  // to scanner_ must add listener_ again, since registrations belong to the scanner they were made
  // on.
  std::shared_ptr<LYRDeviceScanner> makeScanner(std::shared_ptr<LYRFilterCriteria> criteria = {}) {
    LYRDeviceScanner::Environment environment;
    environment.dnsSd = dns_sd_;
    environment.reachability = LYRNetworkReachability::create(target_, wifi_);
    environment.filterFactory = [this](std::weak_ptr<LYRDeviceFilterDelegate> delegate) {
      auto filter = std::make_shared<ScriptedFilter>(std::move(delegate));
      // The fixture shares ownership of each filter, so a test can still deliver a result after
      // the scanner is gone. The filter in turn holds the scanner through a weak delegate and does
      // not keep it alive.
      filters_.push_back(filter);
      return filter;
    };
    // Timers and timestamps come from the same virtual loop that advance() moves, so a wait of
    // minutes costs no real time and lands on exact instants.
    environment.timeSource = std::make_shared<LYRRunLoopTimeSource>(loop());
    if (criteria) return LYRDeviceScanner::createWithFilterCriteria(criteria, environment);
    return LYRDeviceScanner::create(environment);
  }

  // A new scanner, daemon and network, for each row of a table of cases.
  void startOver() {
    // The order matters: SetUp() appends the new scanner's filters to filters_, so the old ones
    // have to be cleared before it, or busyFilters() would search both sets. Calling TearDown()
    // and SetUp() as a pair keeps them balanced with the calls the test framework makes around the
    // test.
    TearDown();
    filters_.clear();
    SetUp();
  }

  // The host is on a local network and the scan runs.
  void start() {
    // The flags are set before startScan(), so the monitor's first report already shows a local
    // network; advance(0) then delivers it and the browse begins.
    target_->setFlags(kLocalNetworkFlags);
    scanner_->startScan();
    advance(0);
  }

  // Makes an instance resolvable and then lets the daemon announce it. The answer is stored first
  // so that the resolution started by the find already has one. Nothing reaches the scanner until
  // the next advance().
  void publish(const std::string& name, const std::vector<std::string>& record, int interface = 1,
               const std::string& ip = "10.0.0.2", int port = 8009) {
    dns_sd_->setResolution(name, {{platform::ServiceAddress::Family::kIPv4, ip,
                                   static_cast<uint16_t>(port)}},
                           port, txt(record));
    dns_sd_->appear(name, interface);
  }

  // Filters working on something, in pool order.
  std::vector<std::shared_ptr<ScriptedFilter>> busyFilters() const {
    // Returns a fresh snapshot in the order the filters were made. A test that needs the same
    // filter later keeps the pointer, because the next call may give a different list.
    std::vector<std::shared_ptr<ScriptedFilter>> busy;
    for (const auto& filter : filters_) {
      if (filter->active()) busy.push_back(filter);
    }
    return busy;
  }

  std::shared_ptr<FakeDnsSd> dns_sd_;
  std::shared_ptr<ScriptedReachabilityTarget> target_;
  std::shared_ptr<ScriptedWifi> wifi_;
  // Filters from makeScanner() in creation order, across scanners, until startOver() clears them.
  std::vector<std::shared_ptr<ScriptedFilter>> filters_;
  std::shared_ptr<LYRDeviceScanner> scanner_;
  std::shared_ptr<RecordingListener> listener_;
};

// --- Starting, browsing, publishing ----------------------------------------

TEST_F(DeviceScannerTest, BrowsesOnlyOnceTheNetworkIsThere) {
  scanner_->startScan();
  advance(0);
  EXPECT_FALSE(scanner_->scanning());
  // Without a reported network the scan is started but no search is issued; the monitor's report
  // is what begins the browse.
  EXPECT_EQ(dns_sd_->searchesStarted(), 0);
  target_->setFlags(kLocalNetworkFlags);
  advance(0);
  EXPECT_TRUE(scanner_->scanning());
  EXPECT_EQ(dns_sd_->activeSearchTypes(), (std::vector<std::string>{"_skyletcast._tcp"}));
  scanner_->startScan();  // again: nothing changes
  advance(0);
  EXPECT_EQ(dns_sd_->searchesStarted(), 1);
  // The second startScan() must not schedule the monitor again either, or each network change
  // would be reported more than once.
  EXPECT_EQ(target_->schedules, 1);
}

TEST_F(DeviceScannerTest, ModernReceiverComesOnlineFromItsTxtRecordAlone) {
  start();
  publish("Room A", modern("a1"), 1, "10.0.0.7", 8009);
  advance(0);
  ASSERT_EQ(listener_->events, (Events{"online a1"}));
  // A reference into the listener's vector is enough here, as no further event is recorded before
  // its last use.
  const auto& device = listener_->devices[0];
  // The address and port come from the resolution; the rest comes from the TXT record: "fn" gives
  // the friendly name, "md" the model, "ve" the version, "rs" the status text, "ca" the
  // capabilities and "st" the status.
  EXPECT_EQ(device->ipAddress(), "10.0.0.7");
  EXPECT_EQ(device->servicePort(), 8009u);
  EXPECT_EQ(device->friendlyName(), "Room a1");
  EXPECT_EQ(device->modelName(), "Stick");
  EXPECT_EQ(device->deviceVersion(), "05");
  EXPECT_EQ(device->statusText(), "Idle");
  EXPECT_EQ(device->capabilities(), 5);
  EXPECT_EQ(device->status(), 1);
  // Version 05 is above 3 and "rs" is present, so the record alone is enough and no pool filter is
  // used.
  for (const auto& filter : filters_) EXPECT_EQ(filter->runs, 0);
  EXPECT_TRUE(scanner_->hasDiscoveredDevices());
  auto devices = scanner_->devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_NE(devices[0], device);  // a copy
  EXPECT_TRUE(devices[0]->isEqual(*device));
}

TEST_F(DeviceScannerTest, OneInstanceOnTwoInterfacesIsOneReceiverUntilTheLastGoes) {
  start();
  publish("Room A", modern("a1"), 1);
  dns_sd_->appear("Room A", 2);
  advance(0);
  EXPECT_EQ(listener_->events, (Events{"online a1"}));
  dns_sd_->disappear("Room A", 1);
  advance(0);
  EXPECT_EQ(listener_->events, (Events{"online a1"}));
  dns_sd_->disappear("Room A", 2);
  advance(0);
  EXPECT_EQ(listener_->events, (Events{"online a1", "offline a1"}));
  // The entry itself is removed, not just marked offline, so a later find under this name starts
  // from nothing.
  EXPECT_EQ(scanner_->entryCountForTesting(), 0u);
  EXPECT_FALSE(scanner_->hasDiscoveredDevices());
}

TEST_F(DeviceScannerTest, LegacyOrSilentReceiversAreAnnouncedOnlyAfterAFilterLooked) {
  struct Case {
    const char* name;
    std::vector<std::string> record;
  };
  // A receiver skips the filter only when its version is above 3 and it sends a status text. The
  // rows fail both conditions, then only the second, then only the first.
  const Case cases[] = {
      {"version 3", legacy("l1")},
      {"version 5 without rs", {"id=l1", "ve=05", "md=Puck"}},
      {"version 03 with rs", {"id=l1", "ve=03", "rs=Idle", "md=Puck"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    start();
    publish("Old", c.record);
    advance(0);
    EXPECT_TRUE(listener_->events.empty());
    auto busy = busyFilters();
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0]->device()->deviceID(), "l1");
    // One of the four pool filters is at work, which leaves 3 idle; the count must return to 4
    // when it finishes, or the pool would slowly run dry.
    EXPECT_EQ(scanner_->idleDeviceFiltersForTesting(), 3);
    // The second argument is the status text the filter learned from the receiver; it ends up on
    // the announced record.
    busy[0]->finish(true, "Puck");
    EXPECT_EQ(listener_->events, (Events{"online l1"}));
    EXPECT_EQ(listener_->devices[0]->statusText(), "Puck");
    EXPECT_EQ(scanner_->idleDeviceFiltersForTesting(), 4);
  }
}

TEST_F(DeviceScannerTest, AFifthLegacyReceiverWaitsForAFreeFilter) {
  start();
  // Five receivers compete for four filters. Entries are visited in name order, so "Old 5" is the
  // one left waiting.
  for (int i = 1; i <= 5; ++i) publish("Old " + std::to_string(i), legacy("l" + std::to_string(i)));
  advance(0);
  auto busy = busyFilters();
  ASSERT_EQ(busy.size(), 4u);
  EXPECT_EQ(scanner_->idleDeviceFiltersForTesting(), 0);
  EXPECT_EQ(scanner_->entryForTesting("Old 5")->filter_state, Entry::kWaitingForFilter);
  // Ending a run hands the freed filter to the next waiting entry inside the same call. Only this
  // filter is idle at that moment, so it must be the one that takes l5.
  busy[1]->finish(true, "Puck");
  EXPECT_EQ(scanner_->entryForTesting("Old 5")->filter_state, Entry::kFiltering);
  EXPECT_EQ(busy[1]->device()->deviceID(), "l5");
  EXPECT_EQ(listener_->events, (Events{"online l2"}));
}

TEST_F(DeviceScannerTest, ARejectingFilterRemovesTheReceiver) {
  start();
  publish("Old", legacy("l1"));
  advance(0);
  // A rejection is a definite answer, so the entry goes. No offline notice follows, because the
  // receiver was never announced as online.
  busyFilters()[0]->finish(false);
  EXPECT_TRUE(listener_->events.empty());
  EXPECT_EQ(scanner_->entryCountForTesting(), 0u);
}

TEST_F(DeviceScannerTest, AFailedFilterLeavesTheReceiverForALaterPass) {
  start();
  publish("Old", legacy("l1"));
  advance(0);
  // A failure says nothing about the receiver, unlike a rejection. The entry stays and returns to
  // kNotFiltering, which lets a later pass pick it up, and the filter goes back to the pool.
  busyFilters()[0]->fail();
  EXPECT_TRUE(listener_->events.empty());
  auto entry = scanner_->entryForTesting("Old");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->filter_state, Entry::kNotFiltering);
  EXPECT_EQ(scanner_->idleDeviceFiltersForTesting(), 4);
}

// --- Changes -----------------------------------------------------------------

TEST_F(DeviceScannerTest, ATxtChangeUpdatesTheSameInstanceAndSaysChanged) {
  start();
  publish("Room A", modern("a1", "Idle"));
  advance(0);
  ASSERT_EQ(listener_->events, (Events{"online a1"}));
  // Copies the pointer instead of binding a reference: the change event appends to the same vector
  // and may move its elements.
  const auto held = listener_->devices[0];
  dns_sd_->setTxt("Room A", txt(modern("a1", "Playing")));
  // A receiver is left alone for 15 s and housekeeping runs every 5 s, so 20 s covers the next
  // pass over it whatever its phase.
  advance(LYRDeviceScanner::kRefilterSeconds + LYRDeviceScanner::kIntervalSeconds);
  EXPECT_EQ(listener_->events, (Events{"online a1", "change a1"}));
  // An app that kept the pointer from the online notice sees the new status text in the object it
  // already holds.
  EXPECT_EQ(listener_->devices[1], held);
  EXPECT_EQ(held->statusText(), "Playing");
}

TEST_F(DeviceScannerTest, ADifferentReceiverUnderTheSameNameReplacesTheOld) {
  start();
  publish("Room A", modern("a1"));
  advance(0);
  // The instance name stays but "id" changes from a1 to b2. The id decides who the receiver is, so
  // this is one receiver leaving and another arriving, not a change.
  dns_sd_->setResolution("Room A", {{platform::ServiceAddress::Family::kIPv4, "10.0.0.9", 8009}},
                         8009, txt(modern("b2")));
  advance(LYRDeviceScanner::kRefilterSeconds + LYRDeviceScanner::kIntervalSeconds);
  EXPECT_EQ(listener_->events, (Events{"online a1", "offline a1", "online b2"}));
  // The new receiver gets a record of its own; updating the old one in place would turn an object
  // that an app holds for a1 into b2.
  EXPECT_NE(listener_->devices[0], listener_->devices[2]);
}

TEST_F(DeviceScannerTest, AnOlderReceiverReplacedWhileItsFilterRunsIsFilteredAgainAndAnnounced) {
  struct Case {
    const char* name;
    std::string ip;
    int port;
    std::string version;
  };
  // Each row alters one property and keeps the version at 3 or below, so the replaced record still
  // needs a filter before it may be announced.
  const Case cases[] = {
      {"new address", "10.0.0.9", 8009, "03"},
      {"new port", "10.0.0.2", 8010, "03"},
      {"new version", "10.0.0.2", 8009, "02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    start();
    publish("Old", legacy("l1"));
    advance(0);
    ASSERT_EQ(busyFilters().size(), 1u);
    // Kept because busyFilters() is asked again later, when the run on the replaced record must
    // still be finished by hand.
    auto firstRun = busyFilters()[0];
    // The receiver comes back elsewhere while the filter is connected to it;
    // the next re-resolution swaps the record.
    std::vector<std::string> record = legacy("l1");
    record[1] = "ve=" + c.version;
    dns_sd_->setResolution("Old", {{platform::ServiceAddress::Family::kIPv4, c.ip,
                                    static_cast<uint16_t>(c.port)}},
                           c.port, txt(record));
    advance(LYRDeviceScanner::kRefilterSeconds + LYRDeviceScanner::kIntervalSeconds);
    // The run on the old record ends; its result is for a record nobody holds.
    firstRun->finish(true, "Puck");
    // The stale result must neither announce the receiver nor leave the entry stuck in kFiltering.
    // A second run starts at once, and the address check below shows that it works on the new
    // record.
    auto busy = busyFilters();
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0]->device()->ipAddress(), c.ip);
    busy[0]->finish(true, "Puck");
    ASSERT_EQ(listener_->events, (Events{"online l1"}));
    EXPECT_EQ(listener_->devices[0]->ipAddress(), c.ip);
    EXPECT_EQ(listener_->devices[0]->servicePort(), static_cast<uint32_t>(c.port));
    EXPECT_EQ(listener_->devices[0]->deviceVersion(), c.version);
    // Both runs are accounted for: the entry is at rest and all four filters are idle again.
    EXPECT_EQ(scanner_->entryForTesting("Old")->filter_state, Entry::kNotFiltering);
    EXPECT_EQ(scanner_->idleDeviceFiltersForTesting(), 4);
  }
}

TEST_F(DeviceScannerTest, NotificationsFollowTheReceiversLife) {
  struct Step {
    const char* name;
    std::function<void(DeviceScannerTest&)> act;
    Events expected;  // added by this step
  };
  // The rows form one history, each starting from the state the previous one left, so their order
  // cannot be changed freely.
  const Step steps[] = {
      {"published", [](auto& t) { t.publish("Room A", modern("a1")); }, {"online a1"}},
      {"same record again", [](auto& t) { t.dns_sd_->setTxt("Room A", txt(modern("a1"))); }, {}},
      {"status text changes",
       [](auto& t) { t.dns_sd_->setTxt("Room A", txt(modern("a1", "Movie"))); },
       {"change a1"}},
      {"goodbye", [](auto& t) { t.dns_sd_->disappear("Room A", 1); }, {"offline a1"}},
      {"back", [](auto& t) { t.dns_sd_->appear("Room A", 1); }, {"online a1"}},
  };
  start();
  Events expected;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(*this);
    // Five steps of 20 s make 100 s, which also crosses the rescans at 30, 60 and 90 s. Those must
    // add no events of their own.
    advance(LYRDeviceScanner::kRefilterSeconds + LYRDeviceScanner::kIntervalSeconds);
    expected.insert(expected.end(), step.expected.begin(), step.expected.end());
    EXPECT_EQ(listener_->events, expected);
  }
}

// --- Timings -----------------------------------------------------------------

TEST_F(DeviceScannerTest, HousekeepingEveryFiveSecondsAndRescanEveryThirty) {
  LogCapture log;
  start();
  const int searches = dns_sd_->searchesStarted();
  // Stops just short of the 30 s mark, so that the next 0.1 s shows the rescan coming on time and
  // not earlier.
  advance(29.9);
  EXPECT_EQ(dns_sd_->searchesStarted(), searches);
  advance(0.1);
  EXPECT_EQ(dns_sd_->searchesStarted(), searches + 1);
  advance(30);
  EXPECT_EQ(dns_sd_->searchesStarted(), searches + 2);
  int passes = 0;
  // Counts passes by their exact log line, so rewording that message breaks this test. Over 60 s,
  // one pass every 5 s gives 12.
  for (const auto& line : log.lines()) passes += line == "intervalTimerDidFire";
  EXPECT_EQ(passes, 12);
  EXPECT_TRUE(scanner_->scanning());
}

// A receiver that answers stays online whichever pass first re-resolves it:
// appearing 10 s after the scan started, its re-resolution falls on every
// other browse restart, which has just dropped the service object the new
// search hands back a moment later.
TEST_F(DeviceScannerTest, AnAnsweringReceiverStaysOnlineWhateverThePhaseOfItsPasses) {
  for (const double appearsAfter : {0.0, 5.0, 10.0}) {
    SCOPED_TRACE(appearsAfter);
    startOver();
    start();
    advance(appearsAfter);
    publish("Room A", modern("a1"));
    advance(0);
    // 300 s holds ten browse restarts and five expiry periods of 60 s, so a phase in which
    // re-resolution keeps being lost would show up as an offline event.
    advance(300);
    EXPECT_EQ(listener_->events, (Events{"online a1"}));
  }
}

TEST_F(DeviceScannerTest, AReceiverThatStopsAnsweringGoesOfflineSixtySecondsAfterItsLastAnswer) {
  struct Case {
    const char* name;
    bool passive;  // no periodic re-resolution: only the rescans' finds
  };
  const Case cases[] = {{"active", false}, {"passive", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    // Set after startOver(), which builds a new scanner with the default mode, and before the scan
    // starts.
    scanner_->setPassiveScan(c.passive);
    start();
    publish("Room A", modern("a1"));
    advance(0);
    // Still answering: every rescan finds it in the daemon's cache only, but
    // resolutions succeed and keep it alive.
    advance(300);
    // Five times the expiry period has passed, so it is the successful resolutions that keep the
    // entry alive.
    EXPECT_EQ(listener_->events, (Events{"online a1"}));
    // It loses power: no goodbye, so the daemon's cache still lists it for
    // every new search, but no resolution answers.
    advance(7);
    dns_sd_->vanish("Room A");
    // Read before time moves on, so it is the receiver's last real sign of life. The 7 s step put
    // the loss at 307 s, between the passes at 305 and 310 s.
    const platform::TimePoint lastAnswer =
        scanner_->entryForTesting("Room A")->last_discovered_timestamp;
    std::optional<platform::TimePoint> offlineAt;
    // The callback writes to this iteration's local; the next row gets a new listener from
    // startOver().
    listener_->onOffline = [&](const auto&) { offlineAt = clock_->now(); };
    advance(90);
    ASSERT_TRUE(offlineAt);
    const double after = std::chrono::duration<double>(*offlineAt - lastAnswer).count();
    EXPECT_GE(after, LYRDeviceScanner::kExpirySeconds);
    // The entry goes at a housekeeping pass once 60 s are over, and passes are 5 s apart, so the
    // notice comes 60 to 65 s after the last answer. The extra millisecond absorbs rounding.
    EXPECT_LT(after, LYRDeviceScanner::kExpirySeconds + LYRDeviceScanner::kIntervalSeconds + 0.001);
    // The cached pointer record alone never brings it back.
    advance(600);
    EXPECT_EQ(listener_->events, (Events{"online a1", "offline a1"}));
    EXPECT_FALSE(scanner_->hasDiscoveredDevices());
    EXPECT_TRUE(scanner_->devices().empty());
  }
}

TEST_F(DeviceScannerTest, ExpiryDoesNotFollowTheWallClock) {
  start();
  publish("Room A", modern("a1"));
  advance(0);
  // Only the monotonic clock counts: the entry's times are points on it.
  auto entry = scanner_->entryForTesting("Room A");
  // Publishing, finding and resolving all happen within advance(0), so the stamp equals the
  // virtual clock exactly.
  EXPECT_EQ(entry->last_discovered_timestamp, clock_->now());
}

TEST_F(DeviceScannerTest, LegacyRefilteringBacksOffWhileNothingChanges) {
  LogCapture log;
  start();
  publish("Old", legacy("l1"));
  advance(0);
  auto filter = busyFilters()[0];
  filter->finish(true, "Puck");  // the first run sets the status text: a change
  std::vector<double> runs;
  // Every run from here on finds the same status text.
  for (int step = 0; step < 2000; ++step) {
    advance(1);
    for (const auto& f : busyFilters()) {
      runs.push_back(elapsed());
      f->finish(true, "Puck");
    }
  }
  // Five runs give the four gaps checked one by one below; without this the indexing could run
  // past the end.
  ASSERT_GE(runs.size(), 5u);
  std::vector<double> gaps;
  for (size_t i = 1; i < runs.size(); ++i) gaps.push_back(runs[i] - runs[i - 1]);
  // 15 s after the changing run, then about 30, 60, 120, 240 and at most 300.
  EXPECT_NEAR(runs[0], 15, 5.01);
  EXPECT_NEAR(gaps[0], 30, 5.01);
  EXPECT_NEAR(gaps[1], 60, 5.01);
  EXPECT_NEAR(gaps[2], 120, 5.01);
  EXPECT_NEAR(gaps[3], 240, 5.01);
  // Doubling 240 would give 480, so from here on the maximum of 300 s applies.
  for (size_t i = 4; i < gaps.size(); ++i) EXPECT_NEAR(gaps[i], 300, 5.01);
  EXPECT_EQ(listener_->events, (Events{"online l1"}));
}

TEST_F(DeviceScannerTest, LegacyRefilteringReturnsToFifteenSecondsWhenTheRecordChanges) {
  start();
  publish("Old", legacy("l1"));
  advance(0);
  busyFilters()[0]->finish(true, "Puck");
  // Unchanged runs fall near 15, 45 and 105 s, after which the wait is 120 s. At 200 s the next
  // run is therefore not due before about 225 s, so a run within 20 s of the change cannot come
  // from the old schedule.
  for (int i = 0; i < 200; ++i) {  // back off to the longest wait
    advance(1);
    for (const auto& f : busyFilters()) f->finish(true, "Puck");
  }
  // The receiver's record changes: the scanner filters it at once, and
  // again 15 s after a run that changed something.
  std::vector<std::string> record = legacy("l1");
  // Replaces "ca=1" with "ca=5" so that the key occurs once. The version stays 03, so the receiver
  // still has to go through a filter.
  record.push_back("ca=5");
  record.erase(record.begin() + 4);  // the old "ca=1"
  dns_sd_->setTxt("Old", txt(record));
  double changedAt = elapsed();
  std::vector<double> runs;
  for (int i = 0; i < 60; ++i) {
    advance(1);
    for (const auto& f : busyFilters()) {
      runs.push_back(elapsed() - changedAt);
      f->finish(true, runs.size() == 1 ? "Watching" : "Watching");
    }
  }
  ASSERT_GE(runs.size(), 2u);
  EXPECT_LE(runs[0], 20.0);
  // The first run turns the status text from "Puck" into "Watching", which counts as a change and
  // brings the wait back to 15 s.
  EXPECT_NEAR(runs[1] - runs[0], 15, 5.01);
  EXPECT_EQ(listener_->events.back(), "change l1");
}

TEST_F(DeviceScannerTest, AddingAListenerTwiceDoublesAndADestroyedOneHearsNothing) {
  auto twice = std::make_shared<RecordingListener>();
  auto gone = std::make_shared<RecordingListener>();
  scanner_->addListener(twice);
  scanner_->addListener(twice);
  scanner_->addListener(gone);
  // The scanner's weak reference does not keep this listener alive, and dispatch has to skip it.
  gone.reset();
  start();
  publish("Room A", modern("a1"));
  advance(0);
  EXPECT_EQ(twice->events, (Events{"online a1", "online a1"}));
  scanner_->removeListener(twice);
  dns_sd_->disappear("Room A", 1);
  advance(0);
  // One removeListener() call takes out both registrations: the offline notice adds nothing to the
  // two events already there.
  EXPECT_EQ(twice->events.size(), 2u);
  EXPECT_EQ(listener_->events, (Events{"online a1", "offline a1"}));
}

TEST_F(DeviceScannerTest, LosingTheNetworkSendsEveryoneOfflineAndItsReturnFindsThemAgain) {
  start();
  publish("Room A", modern("a1"));
  publish("Room B", modern("b1"));
  advance(0);
  target_->setFlags(0);
  advance(0);
  // The offline notices follow the entries' name order, Room A before Room B.
  EXPECT_EQ(listener_->events, (Events{"online a1", "online b1", "offline a1", "offline b1"}));
  EXPECT_TRUE(scanner_->scanSuspended());
  EXPECT_FALSE(scanner_->scanning());
  EXPECT_TRUE(scanner_->devices().empty());
  // The entries are forgotten rather than kept, which is why the return of the network finds both
  // receivers as new.
  EXPECT_EQ(scanner_->entryCountForTesting(), 0u);
  target_->setFlags(kLocalNetworkFlags);
  advance(0);
  EXPECT_FALSE(scanner_->scanSuspended());
  EXPECT_EQ(scanner_->devices().size(), 2u);
}

TEST_F(DeviceScannerTest, ARoamToAnotherBaseStationWithTheSameFlagsStartsOver) {
  // Set before the scan starts, so the monitor knows the first base station and can tell that it
  // changed.
  wifi_->bssid = "aa:bb:cc:dd:ee:01";
  start();
  publish("Room A", modern("a1"));
  advance(0);
  // Another network: its receivers are other ones, found afresh.
  wifi_->bssid = "aa:bb:cc:dd:ee:02";
  // Sets the same flags again to make the monitor look; only the base station differs. The daemon
  // still lists Room A, so the new browse announces it once more.
  target_->setFlags(kLocalNetworkFlags);
  advance(0);
  EXPECT_EQ(listener_->events, (Events{"online a1", "offline a1", "online a1"}));
  EXPECT_TRUE(scanner_->scanning());
}

TEST_F(DeviceScannerTest, BackgroundAndBackOnTheSameNetworkKeepsTheReceiversQuietly) {
  wifi_->bssid = "aa:bb:cc:dd:ee:01";
  start();
  publish("Room A", modern("a1"));
  advance(0);
  // Posted through AppNotifications and not called directly, which also checks that startScan()
  // registered the scanner for these events.
  platform::dispatch::AppNotifications::post(platform::dispatch::AppNotification::kDidEnterBackground);
  EXPECT_TRUE(scanner_->scanSuspended());
  EXPECT_FALSE(target_->scheduled());
  // Twice the 60 s expiry. Time spent in the background must not count as silence, so on the same
  // base station the receiver stays without any event.
  advance(120);
  platform::dispatch::AppNotifications::post(platform::dispatch::AppNotification::kWillEnterForeground);
  advance(0);
  EXPECT_TRUE(scanner_->scanning());
  EXPECT_EQ(listener_->events, (Events{"online a1"}));
  EXPECT_EQ(scanner_->devices().size(), 1u);
}

TEST_F(DeviceScannerTest, BackgroundAndBackOnAnotherNetworkSendsThemOffline) {
  wifi_->bssid = "aa:bb:cc:dd:ee:01";
  start();
  publish("Room A", modern("a1"));
  advance(0);
  scanner_->appDidEnterBackground();
  wifi_->bssid = "aa:bb:cc:dd:ee:02";
  // Without this the new browse would find Room A again, and an extra online event would follow
  // the offline one.
  dns_sd_->disappear("Room A", 1);
  scanner_->appWillEnterForeground();
  advance(0);
  EXPECT_EQ(listener_->events, (Events{"online a1", "offline a1"}));
  EXPECT_TRUE(scanner_->scanning());
}

TEST_F(DeviceScannerTest, AppStateChangesOutsideAScanDoNothing) {
  scanner_->appDidEnterBackground();
  scanner_->appWillEnterForeground();
  start();
  scanner_->stopScan();
  // stopScan() ended the registration, so returning to the foreground must not schedule the
  // monitor of a stopped scanner.
  platform::dispatch::AppNotifications::post(platform::dispatch::AppNotification::kDidEnterBackground);
  platform::dispatch::AppNotifications::post(platform::dispatch::AppNotification::kWillEnterForeground);
  advance(0);
  EXPECT_FALSE(target_->scheduled());
  EXPECT_FALSE(scanner_->scanSuspended());
}

TEST_F(DeviceScannerTest, StopScanForgetsEverythingWithoutTellingListeners) {
  start();
  publish("Room A", modern("a1"));
  publish("Old", legacy("l1"));
  advance(0);
  auto filter = busyFilters()[0];
  scanner_->stopScan();
  EXPECT_EQ(listener_->events, (Events{"online a1"}));
  EXPECT_FALSE(scanner_->hasDiscoveredDevices());
  EXPECT_TRUE(scanner_->devices().empty());
  EXPECT_FALSE(scanner_->scanning());
  // Stopping the scan also stops a filter in the middle of its run, so no result for a forgotten
  // receiver is pending.
  EXPECT_EQ(filter->stops, 1);
  EXPECT_FALSE(target_->scheduled());
  EXPECT_TRUE(dns_sd_->activeSearchTypes().empty());
  // Long enough for housekeeping, rescan and expiry to fire if any of their timers had survived
  // the stop.
  advance(120);
  EXPECT_EQ(listener_->events, (Events{"online a1"}));
}

// --- Faults ------------------------------------------------------------------

TEST_F(DeviceScannerTest, ADaemonThatGoesAwayIsRetriedWithBackoffAndReceiversComeBack) {
  start();
  publish("Room A", modern("a1"));
  advance(0);
  dns_sd_->setDaemonRunning(false);
  advance(0);
  EXPECT_EQ(listener_->events, (Events{"online a1", "offline a1"}));
  EXPECT_FALSE(scanner_->hasDiscoveredDevices());
  EXPECT_TRUE(scanner_->browseRetryPendingForTesting());
  // Retries after 1, 2, 4, 8 s while the daemon stays away.
  std::vector<double> tries;
  int searches = dns_sd_->searchesStarted();
  const double down = elapsed();
  // Samples once a second and notes when the search count moves. Waits of 1, 2, 4 and 8 s add up
  // to tries at 1, 3, 7 and 15 s after the failure.
  for (int i = 0; i < 16; ++i) {
    advance(1);
    if (dns_sd_->searchesStarted() != searches) {
      tries.push_back(elapsed() - down);
      searches = dns_sd_->searchesStarted();
    }
  }
  EXPECT_EQ(tries, (std::vector<double>{1, 3, 7, 15}));
  dns_sd_->setDaemonRunning(true);
  // The next wait is 16 s, from 15 to 31 s. The loop above stopped at 16 s, so this reaches 32 s,
  // just past that try.
  advance(16);
  EXPECT_TRUE(scanner_->scanning());
  EXPECT_EQ(listener_->events, (Events{"online a1", "offline a1", "online a1"}));
}

TEST_F(DeviceScannerTest, SeveralBrowsersFailingTogetherMakeOneRetry) {
  scanner_ = makeScanner(LYRFilterCriteria::criteriaForRunningApplicationWithSupportedNamespaces(
      std::vector<std::string>{"urn:x-cast:a", "urn:x-cast:b"}));
  scanner_->addListener(listener_);
  start();
  // The plain service type plus one subtype for each of the two namespaces.
  ASSERT_EQ(dns_sd_->activeSearchTypes().size(), 3u);
  const int searches = dns_sd_->searchesStarted();
  dns_sd_->setDaemonRunning(false);
  advance(0);
  EXPECT_TRUE(scanner_->browseRetryPendingForTesting());
  dns_sd_->setDaemonRunning(true);
  advance(1);
  // One restart of the three browsers, not one per failure.
  EXPECT_EQ(dns_sd_->searchesStarted(), searches + 3);
  EXPECT_EQ(dns_sd_->activeSearchTypes().size(), 3u);
  EXPECT_FALSE(scanner_->browseRetryPendingForTesting());
}

TEST_F(DeviceScannerTest, AFailingSearchIsNotAStoppedScan) {
  start();
  publish("Room A", modern("a1"));
  advance(0);
  dns_sd_->failSearches({platform::DnsSdErrorCode::kFailure, -1, "Operation failed"});
  advance(0);
  EXPECT_EQ(listener_->events, (Events{"online a1", "offline a1"}));
  // The first retry comes after 1 s and finds Room A again. The monitor stays scheduled
  // throughout, because a failed browse does not end the scan the app asked for.
  advance(1);
  EXPECT_EQ(listener_->events, (Events{"online a1", "offline a1", "online a1"}));
  EXPECT_TRUE(target_->scheduled());
}

TEST_F(DeviceScannerTest, NoRetryAfterAStopOrWithoutANetwork) {
  start();
  dns_sd_->setDaemonRunning(false);
  advance(0);
  ASSERT_TRUE(scanner_->browseRetryPendingForTesting());
  // Losing the network cancels the pending retry; browsing is then up to the monitor's next
  // report.
  target_->setFlags(0);
  advance(0);
  EXPECT_FALSE(scanner_->browseRetryPendingForTesting());
  // The daemon is still down, so the new browse fails as well and stopScan() is called in the
  // middle of failure recovery.
  target_->setFlags(kLocalNetworkFlags);
  advance(0);
  scanner_->stopScan();
  const int searches = dns_sd_->searchesStarted();
  // Well beyond the longest retry delay of 30 s, so a surviving retry would have started a search.
  advance(100);
  EXPECT_FALSE(scanner_->browseRetryPendingForTesting());
  EXPECT_EQ(dns_sd_->searchesStarted(), searches);
}

TEST_F(DeviceScannerTest, AResolutionWithoutUsableDataGoesBackToUnresolved) {
  struct Case {
    const char* name;
    std::vector<platform::ServiceAddress> addresses;
    std::vector<std::string> record;
  };
  // Each row spoils one thing the scanner needs: an IPv4 address that parses, a port other than 0,
  // a readable "id", or a "ve".
  const Case cases[] = {
      {"no address", {}, modern("a1")},
      {"only IPv6", {{platform::ServiceAddress::Family::kIPv6, "fe80::1", 8009}}, modern("a1")},
      {"address text is not IPv4",
       {{platform::ServiceAddress::Family::kIPv4, "not-an-address", 8009}},
       modern("a1")},
      {"port 0", {{platform::ServiceAddress::Family::kIPv4, "10.0.0.2", 0}}, modern("a1")},
      {"no id", {{platform::ServiceAddress::Family::kIPv4, "10.0.0.2", 8009}}, {"ve=05", "rs=x"}},
      {"no ve", {{platform::ServiceAddress::Family::kIPv4, "10.0.0.2", 8009}}, {"id=a1", "rs=x"}},
      {"id not UTF-8",
       {{platform::ServiceAddress::Family::kIPv4, "10.0.0.2", 8009}},
       {"id=\xff\xfe", "ve=05"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    start();
    dns_sd_->setResolution("Room A", c.addresses, 8009, txt(c.record));
    dns_sd_->appear("Room A", 1);
    advance(0);
    auto entry = scanner_->entryForTesting("Room A");
    ASSERT_TRUE(entry);
    // The entry stays but must not end as kResolved, or it would count as done with no device
    // behind it.
    EXPECT_EQ(entry->resolve_state, Entry::kUnresolved);
    EXPECT_FALSE(entry->device);
    EXPECT_TRUE(listener_->events.empty());
    // Fixed at the receiver: the next pass resolves it.
    publish("Room A", modern("a1"));
    advance(LYRDeviceScanner::kRescanSeconds);
    EXPECT_EQ(listener_->events, (Events{"online a1"}));
  }
}

TEST_F(DeviceScannerTest, AResolutionThatTimesOutIsTriedAgainAtTheNextBrowseHit) {
  start();
  dns_sd_->setUnresolvable("Room A");
  dns_sd_->appear("Room A", 1);
  advance(0);
  // No answer has come yet, so the attempt stays open until the 3 s timeout puts the entry back.
  EXPECT_EQ(scanner_->entryForTesting("Room A")->resolve_state, Entry::kResolving);
  advance(LYRDeviceScanner::kResolveTimeoutSeconds);
  EXPECT_EQ(scanner_->entryForTesting("Room A")->resolve_state, Entry::kUnresolved);
  publish("Room A", modern("a1"));
  // The clock stands at 3 s, so this reaches 33 s and crosses the browse restart at 30 s, whose
  // find starts a new resolution.
  advance(LYRDeviceScanner::kRescanSeconds);
  EXPECT_EQ(listener_->events, (Events{"online a1"}));
}

// --- Criteria ----------------------------------------------------------------

TEST(DeviceScannerSubtypesTest, SubtypesFromCriteria) {
  struct Case {
    const char* name;
    std::shared_ptr<LYRFilterCriteria> criteria;
    std::vector<std::string> subtypes;
  };
  // Null criteria and an empty namespace list both give no subtype, which leaves only the plain
  // service type to browse.
  const Case cases[] = {
      {"none", nullptr, {}},
      {"application", LYRFilterCriteria::criteriaForAvailableApplicationWithID("ABCD1234"),
       {"_ABCD1234"}},
      {"namespaces",
       LYRFilterCriteria::criteriaForRunningApplicationWithSupportedNamespaces(
           std::vector<std::string>{"urn:x-cast:com.example", ""}),
       {"_%1E6A7B15FB7F10D1C4D8CF46B9F6839BA9DB0346",
        "_%DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"}},
      {"empty namespaces",
       LYRFilterCriteria::criteriaForRunningApplicationWithSupportedNamespaces(
           std::vector<std::string>{}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = LYRDeviceScanner::subtypesForCriteria(c.criteria.get());
    EXPECT_EQ(got, c.subtypes);
  }
}

TEST_F(DeviceScannerTest, CriteriaBrowseTheirSubtypesAndFilterForTheirApplication) {
  scanner_ = makeScanner(LYRFilterCriteria::criteriaForAvailableApplicationWithID("APP1"));
  scanner_->addListener(listener_);
  start();
  auto types = dns_sd_->activeSearchTypes();
  // Sorted because the order in which the browsers start is not what is being checked.
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"_skyletcast._tcp", "_skyletcast._tcp,_APP1"}));
  // A modern receiver found under the subtype is announced without a filter.
  publish("Room A", modern("a1"));
  dns_sd_->appear("Room A", 1, "_skyletcast._tcp,_APP1");
  // A legacy one is checked for the application.
  publish("Old", legacy("l1"));
  advance(0);
  EXPECT_EQ(listener_->events, (Events{"online a1"}));
  auto busy = busyFilters();
  ASSERT_EQ(busy.size(), 1u);
  // The filter gets what the criteria ask for. These name an application and no namespaces, so the
  // latter stay unset.
  EXPECT_EQ(busy[0]->application_id, "APP1");
  EXPECT_FALSE(busy[0]->namespaces);
}

TEST_F(DeviceScannerTest, ChangingCriteriaWhileScanningRestartsTheScan) {
  start();
  publish("Room A", modern("a1"));
  advance(0);
  scanner_->setFilterCriteria(LYRFilterCriteria::criteriaForAvailableApplicationWithID("APP1"));
  advance(0);
  EXPECT_TRUE(scanner_->scanning());
  // Exactly two events: the daemon still lists Room A, but not under "_APP1", so the restarted
  // browse does not bring it back at once.
  EXPECT_EQ(listener_->events.size(), 2u);
  EXPECT_EQ(listener_->events[1], "offline a1");
  EXPECT_EQ(scanner_->subtypes(), (std::vector<std::string>{"_APP1"}));
}

TEST_F(DeviceScannerTest, NilCriteriaAreRefused) {
  try {
    LYRDeviceScanner::createWithFilterCriteria(nullptr);
    FAIL();
  } catch (const LYRAssertionError& error) {
    EXPECT_STREQ(error.what(), "filterCriteria cannot be nil");
  }
}

// --- Lifecycle and threads ---------------------------------------------------

TEST_F(DeviceScannerTest, AListenerMayDropTheScannerInsideItsCallback) {
  start();
  std::weak_ptr<LYRDeviceScanner> weak = scanner_;
  // Drops the only strong reference while the scanner is still in its notification. It has to
  // finish that call without touching freed state and must not go on to Room B.
  listener_->onOnline = [&](const auto&) { scanner_.reset(); };
  publish("Room A", modern("a1"));
  publish("Room B", modern("b1"));
  advance(0);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(listener_->events, (Events{"online a1"}));
  advance(100);
  EXPECT_FALSE(target_->scheduled());
}

TEST_F(DeviceScannerTest, AListenerMayStopTheScanWhileOthersAreBeingTold) {
  start();
  auto second = std::make_shared<RecordingListener>();
  scanner_->addListener(second);
  // listener_ was added before second, so the scan stops when second has not yet heard about Room
  // A.
  listener_->onOffline = [&](const auto&) { scanner_->stopScan(); };
  publish("Room A", modern("a1"));
  publish("Room B", modern("b1"));
  advance(0);
  target_->setFlags(0);  // purge: offline for both, but the first stops it
  advance(0);
  // The notice in flight reaches every listener; the stop ends the purge.
  EXPECT_EQ(second->events, (Events{"online a1", "online b1", "offline a1"}));
  EXPECT_FALSE(scanner_->scanning());
  // A loss of network normally ends in suspension; after the stop, the interrupted operation must
  // not set that state any more.
  EXPECT_FALSE(scanner_->scanSuspended());
  EXPECT_EQ(scanner_->entryCountForTesting(), 0u);
}

TEST_F(DeviceScannerTest, AListenerThatStopsTheScanOnAnOfflineNoticeStopsItForGood) {
  struct Case {
    const char* name;
    std::function<void(DeviceScannerTest&)> trigger;
  };
  // Each row reaches the offline notice by a different path. All of them have to notice the stop
  // and give up the rest of their work.
  const Case cases[] = {
      {"another network",
       [](auto& t) {
         t.wifi_->bssid = "aa:bb:cc:dd:ee:02";
         t.target_->setFlags(kLocalNetworkFlags);
       }},
      {"loss of the network", [](auto& t) { t.target_->setFlags(0); }},
      {"new criteria",
       [](auto& t) {
         t.scanner_->setFilterCriteria(
             LYRFilterCriteria::criteriaForAvailableApplicationWithID("APP1"));
       }},
      {"failing browse",
       [](auto& t) {
         t.dns_sd_->failSearches({platform::DnsSdErrorCode::kFailure, -1, "Operation failed"});
       }},
      {"both stop answering",
       [](auto& t) {
         t.dns_sd_->vanish("Room A");
         t.dns_sd_->vanish("Room B");
         // Expiry comes at most 65 s after the last answer, so 70 s covers it.
         t.advance(LYRDeviceScanner::kExpirySeconds + 2 * LYRDeviceScanner::kIntervalSeconds);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    wifi_->bssid = "aa:bb:cc:dd:ee:01";
    start();
    publish("Room A", modern("a1"));
    publish("Room B", modern("b1"));
    advance(0);
    // Installed only once both receivers are online, so the first offline notice is what stops the
    // scan.
    listener_->onOffline = [&](const auto&) { scanner_->stopScan(); };
    c.trigger(*this);
    advance(0);
    // Nothing after the stop: no more offline notices, no restart, no
    // suspension, no retry.
    EXPECT_EQ(listener_->events, (Events{"online a1", "online b1", "offline a1"}));
    EXPECT_FALSE(scanner_->scanning());
    EXPECT_FALSE(scanner_->scanSuspended());
    EXPECT_FALSE(scanner_->browseRetryPendingForTesting());
    EXPECT_FALSE(target_->scheduled());
    EXPECT_TRUE(dns_sd_->activeSearchTypes().empty());
    EXPECT_FALSE(scanner_->hasDiscoveredDevices());
    advance(100);
    EXPECT_EQ(listener_->events.size(), 3u);
    // Started again, it counts its receivers from zero.
    listener_->onOffline = nullptr;
    // Clears the criteria left by the "new criteria" row, under which Room C would need the
    // subtype. Unlike createWithFilterCriteria(), the setter accepts null.
    scanner_->setFilterCriteria(nullptr);
    target_->setFlags(kLocalNetworkFlags);
    scanner_->startScan();
    publish("Room C", modern("c1"));
    advance(0);
    EXPECT_FALSE(scanner_->devices().empty());
    // Compares the counter with the list. If an interrupted operation had lowered it to -1 after
    // the stop, then in the last row, where only Room C answers, it would come to 0 and deny a
    // receiver that devices() returns.
    EXPECT_EQ(scanner_->hasDiscoveredDevices(), !scanner_->devices().empty());
  }
}

TEST_F(DeviceScannerTest, ListenersAddedOrRemovedDuringDispatchCountFromTheNextOne) {
  start();
  auto late = std::make_shared<RecordingListener>();
  // Changes the listener list while it is being told. The dispatch works on a list taken
  // beforehand, so the late listener misses this event and hears the next.
  listener_->onOnline = [&](const auto&) {
    scanner_->addListener(late);
    scanner_->removeListener(listener_);
  };
  publish("Room A", modern("a1"));
  advance(0);
  EXPECT_TRUE(late->events.empty());
  dns_sd_->disappear("Room A", 1);
  advance(0);
  EXPECT_EQ(late->events, (Events{"offline a1"}));
  EXPECT_EQ(listener_->events, (Events{"online a1"}));
}

TEST_F(DeviceScannerTest, DroppingTheScannerBeforeItsTimersFireCancelsThem) {
  start();
  publish("Old", legacy("l1"));
  advance(0);
  auto filter = busyFilters()[0];
  scanner_.reset();
  // Destroying the scanner ends the filter run too, just as stopScan() does.
  EXPECT_EQ(filter->stops, 1);
  EXPECT_FALSE(target_->scheduled());
  advance(100);  // nothing fires into a dead scanner
  // The filter's weak delegate has expired, so the result is dropped.
  filter->finish(true);  // a late result reaches nobody
}

TEST_F(DeviceScannerTest, PublicCallsFromAnotherThreadAreRefused) {
  std::string what;
  std::thread([&] {
    // Caught inside the thread, because an exception that leaves a thread's function ends the
    // program. The join() below makes it safe to read the text afterwards.
    try {
      scanner_->startScan();
    } catch (const LYRAssertionError& error) {
      what = error.what();
    }
  }).join();
  EXPECT_EQ(what, "-[LYRDeviceScanner startScan] must be called on main thread");
}

TEST_F(DeviceScannerTest, DescriptionSaysWhetherItScansAndIsSuspended) {
  // Searches for a part of the text, since it begins with the object's address, which differs from
  // run to run.
  EXPECT_NE(scanner_->description().find(":LYRDeviceScanner> scanning? NO, suspended? NO"),
            std::string::npos);
  start();
  EXPECT_NE(scanner_->description().find("scanning? YES, suspended? NO"), std::string::npos);
}

}  // namespace
