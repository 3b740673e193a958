/*
 * Replaces the clock, receiver discovery, alerts, URL opening, network and broadcast launcher with
 * scripted objects that record calls. Nothing here waits: scheduled blocks run inside advance(),
 * and alert and probe callbacks are held until the test or the code under test releases them.
 * MainScreenFakes owns most of these doubles and hands pointers to them to the presenter, so it
 * has to outlive that presenter.
 */
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/alerts.h"
#include "app/broadcast_launcher.h"
#include "app/local_network.h"
#include "app/main_presenter.h"
#include "app/receiver_scanner.h"
#include "app/scheduler.h"
#include "kit/channel/device.h"
#include "kit/discovery/testing/fake_dns_sd.h"
#include "platform/runloop/run_loop.h"
#include "tests/support/xdg_folders.h"

// Test doubles for the presenters' collaborators. Main thread.
namespace app::testing {

// Time moves only when the test says; due blocks run in order of due time.
class ManualScheduler final : public Scheduler {
 public:
  void after(double seconds, std::function<void()> block) override {
    pending_.push_back({now_ + seconds, next_++, std::move(block)});
  }
  // Also runs work that a block schedules while this call is in progress, if it falls due in time.
  // From 0, advance(2) runs a block due at 1, and if that block asks for one more second, its
  // follow-up runs at 2.
  void advance(double seconds) {
    double until = now_ + seconds;
    for (;;) {
      auto it = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      // The tolerance absorbs rounding: 0.1 + 0.2 comes out slightly above 0.3 and would otherwise
      // miss advance(0.3).
      if (it == pending_.end() || it->due > until + 1e-9) break;
      // Keeps the clock from stepping back for an entry whose due time has already passed.
      now_ = std::max(now_, it->due);
      // The block is moved out and its entry erased before the call, because the block may call
      // after(), which can reallocate pending_ and invalidate the iterator.
      auto block = std::move(it->block);
      pending_.erase(it);
      block();
    }
    now_ = until;
  }
  size_t pending() const { return pending_.size(); }
  double now() const { return now_; }

 private:
  struct Entry {
    double due;
    // Breaks ties: blocks due at the same time run in the order they were scheduled.
    uint64_t order;
    std::function<void()> block;
  };
  double now_ = 0;
  uint64_t next_ = 0;
  std::vector<Entry> pending_;
};

// Receivers the test adds and removes; tells listeners like the kit does.
class FakeScanner final : public ReceiverScanner {
 public:
  void startScan() override { ++scans_started; }
  // Returns the result of copy() for each device, whereas listeners are passed the stored object
  // itself.
  std::vector<std::shared_ptr<LYRDevice>> devices() const override {
    std::vector<std::shared_ptr<LYRDevice>> out;
    for (const auto& d : devices_) out.push_back(d->copy());
    return out;
  }
  bool hasDiscoveredDevices() const override { return !devices_.empty(); }
  void addListener(const std::shared_ptr<LYRDeviceScannerListener>& l) override {
    listeners_.push_back(l);
  }

  std::shared_ptr<LYRDevice> online(const std::string& id, const std::string& name,
                                    std::optional<std::string> model = "Skylet 3",
                                    const std::string& address = "10.0.0.9") {
    auto device = LYRDevice::create(address, 8009);
    device->setDeviceID(id);
    device->setFriendlyName(name);
    device->setModelName(std::move(model));
    // Stored before the listeners are told, so one that asks for devices() in its callback already
    // finds it.
    devices_.push_back(device);
    for (auto& l : live()) l->deviceDidComeOnline(device);
    return device;
  }
  // Does nothing for an unknown id. The device leaves the list before listeners hear of it, and
  // the local pointer keeps it alive for those calls.
  void offline(const std::string& id) {
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const auto& d) { return d->deviceID() == id; });
    if (it == devices_.end()) return;
    auto device = *it;
    devices_.erase(it);
    for (auto& l : live()) l->deviceDidGoOffline(device);
  }

  int scans_started = 0;

 private:
  // Collects strong pointers first, so listeners stay alive for the round and a callback may add
  // another without disturbing the loop.
  std::vector<std::shared_ptr<LYRDeviceScannerListener>> live() {
    std::vector<std::shared_ptr<LYRDeviceScannerListener>> out;
    for (auto& w : listeners_) {
      if (auto l = w.lock()) out.push_back(l);
    }
    return out;
  }
  std::vector<std::shared_ptr<LYRDevice>> devices_;
  // Held weakly: registering does not keep a listener alive, and expired ones are passed over.
  std::vector<std::weak_ptr<LYRDeviceScannerListener>> listeners_;
};

// Records alerts; the test ends them.
class FakeAlerts final : public Alerts {
 public:
  std::shared_ptr<OpenAlert> show(const Alert& alert, std::function<void(int)> finished) override {
    shown.push_back(alert);
    open.push_back(std::move(finished));
    // The handle remembers the index in `shown`, which stays the same when other alerts close,
    // while positions in `open` shift.
    open_index.push_back(shown.size() - 1);
    return std::make_shared<Handle>(*this, shown.size() - 1);
  }
  // Ends the oldest open alert with `action` (or kDismissed).
  void finish(int action) { end(0, action); }
  // Every alert shown, its message as it reads now.
  std::vector<Alert> shown;
  // Runs parallel to open_index: entry i of both belongs to the same alert, so they must change
  // together.
  std::vector<std::function<void(int)>> open;
  // The index in `shown` of each open alert.
  std::vector<size_t> open_index;

 private:
  class Handle final : public OpenAlert {
   public:
    Handle(FakeAlerts& alerts, size_t index) : alerts_(alerts), index_(index) {}
    // Ignored once the alert has ended, so the recorded message stays as it last read.
    void setMessage(const std::string& message) override {
      if (position() < alerts_.open.size()) alerts_.shown[index_].message = message;
    }
    // Calls the finished callback with kDismissed, and does nothing for an alert that has already
    // ended.
    void withdraw() override {
      if (position() < alerts_.open.size()) alerts_.end(position(), kDismissed);
    }

   private:
    // Finds the alert's present place among the open ones, or open.size() once it has ended. With
    // three alerts shown and the first finished, open_index is {1, 2} and the handle with index 2
    // gets position 1.
    size_t position() const {
      size_t i = 0;
      while (i < alerts_.open_index.size() && alerts_.open_index[i] != index_) ++i;
      return i;
    }
    FakeAlerts& alerts_;
    size_t index_;
  };
  // `position` must name an open alert. Both lists are updated before the callback runs, so it may
  // show a new alert or withdraw another.
  void end(size_t position, int action) {
    auto finished = std::move(open[position]);
    open.erase(open.begin() + static_cast<long>(position));
    open_index.erase(open_index.begin() + static_cast<long>(position));
    finished(action);
  }
};

class FakeUrls final : public UrlOpener {
 public:
  bool open(const std::string& url) override {
    opened.push_back(url);
    return openSucceeds;
  }
  bool canOpen(const std::string& url) override {
    for (const auto& prefix : openable) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      if (url.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::vector<std::string> opened;
  std::vector<std::string> openable = {"https:"};
  bool openSucceeds = true;
};

// Answers address and name at once from its fields, but keeps each probe waiting until the test
// calls its stored callback.
class FakeNetwork final : public LocalNetwork {
 public:
  std::optional<LocalAddress> address() override { return local; }
  std::optional<std::string> networkName() override { return name; }
  void probe(const std::string& address, double, std::function<void(ProbeResult)> done) override {
    probed.push_back(address);
    pendingProbes.push_back(std::move(done));
  }
  std::optional<LocalAddress> local = LocalAddress{"192.168.1.20", 24};
  std::optional<std::string> name;
  std::vector<std::string> probed;
  std::vector<std::function<void(ProbeResult)>> pendingProbes;
};

// `pid` is the running broadcast and is cleared by stop() and end(), while `started` keeps the pid
// of the last successful start.
class FakeLauncher final : public BroadcastLauncher {
 public:
  bool start(std::string* error) override {
    ++starts;
    if (failStart) {
      if (error) *error = "cannot start";
      return false;
    }
    pid = next_pid++;
    started = pid;
    return true;
  }
  bool stop(std::string* error) override {
    ++stops;
    if (!pid) {
      if (error) *error = "no broadcast is running";
      return false;
    }
    pid.reset();
    return true;
  }
  std::optional<pid_t> runningPid() const override { return pid; }
  std::optional<pid_t> startedPid() const override { return started; }
  HostEnd hostEnd(pid_t p) override {
    auto it = ends.find(p);
    // A pid without a recorded end, such as one ended by stop(), yields a default HostEnd.
    return it == ends.end() ? HostEnd{} : it->second;
  }
  // The host "ends" (its lock goes) with this end.
  void end(HostEnd how) {
    // Recorded under the pid before that is cleared, so hostEnd() can still look it up.
    if (pid) ends[*pid] = how;
    pid.reset();
  }
  std::optional<pid_t> pid, started;
  std::map<pid_t, HostEnd> ends;
  pid_t next_pid = 4242;
  int starts = 0, stops = 0;
  bool failStart = false;
};

// The main screen's collaborators, all scripted, and the services made of
// them; the test brings the alerts (fake or real) and the app delegate.
struct MainScreenFakes {
  std::shared_ptr<FakeDnsSd> dns = FakeDnsSd::create(platform::RunLoop::current());
  std::shared_ptr<FakeScanner> scanner = std::make_shared<FakeScanner>();
  ManualScheduler scheduler;
  FakeUrls urls;
  FakeNetwork network;
  FakeLauncher launcher;
  std::function<std::optional<std::string>()> dnsSdProblem;

  MainPresenter::Services services(Alerts& alerts, AppDelegate& delegate,
                                   std::function<void(const std::string&)> print) {
    MainPresenter::Services s;
    s.scanner = scanner;
    s.probeDnsSd = dns;
    s.scheduler = &scheduler;
    s.alerts = &alerts;
    s.urls = &urls;
    s.network = &network;
    s.launcher = &launcher;
    s.appDelegate = &delegate;
    s.version = "1.2";
    s.dnsSdProblem = dnsSdProblem;
    s.print = std::move(print);
    return s;
  }
};

// Points $XDG_CONFIG_HOME at a fresh folder for the object's life.
class TempConfigHome {
 public:
  const std::string& root() const { return folders_.root(); }
  std::string sharedStorePath() const { return root() + "/beamtide/group.beamtide.json"; }

 private:
  test_support::XdgFolders folders_{"vantaro-test",
                                    {{"XDG_CONFIG_HOME", ""}, {"XDG_RUNTIME_DIR", ""}}};
};

}  // namespace app::testing
