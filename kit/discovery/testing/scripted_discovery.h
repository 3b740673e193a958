#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/device.h"
#include "kit/discovery/device_filter_delegate.h"
#include "kit/discovery/device_scanner.h"
#include "platform/network/reachability_target.h"
#include "platform/network/wifi_info.h"
#include "platform/runloop/run_loop.h"

// Test doubles for the scanner's other collaborators. Main thread.

// Reachability flags set by the test; reports every network change, with
// the flags of the moment (changed or not), as the rtnetlink target does.
class ScriptedReachabilityTarget final : public platform::ReachabilityTarget {
 public:
  bool setCallback(Callback callback) override {
    callback_ = std::move(callback);
    return true;
  }
  bool scheduleWithRunLoop(platform::RunLoop& loop, std::string_view mode) override {
    if (loop_ != nullptr) return false;
    loop_ = &loop;
    mode_ = std::string(mode);
    ++schedules;
    return true;
  }
  bool unscheduleFromRunLoop(platform::RunLoop& loop, std::string_view mode) override {
    if (loop_ != &loop || mode_ != mode) return false;
    loop_ = nullptr;
    ++unschedules;
    return true;
  }
  bool getFlags(uint32_t* flags) override {
    *flags = flags_;
    return true;
  }
  // The network changed and the flags are now `flags` (maybe as they were:
  // a roam to another base station); a scheduled target reports them.
  void setFlags(uint32_t flags) {
    flags_ = flags;
    if (loop_ != nullptr && callback_) {
      auto callback = callback_;
      callback(flags);
    }
  }
  bool scheduled() const { return loop_ != nullptr; }
  platform::RunLoop* scheduledLoop() const { return loop_; }

  int schedules = 0;
  int unschedules = 0;

 private:
  Callback callback_;
  platform::RunLoop* loop_ = nullptr;
  std::string mode_;
  uint32_t flags_ = 0;
};

inline constexpr uint32_t kLocalNetworkFlags =
    platform::kReachabilityReachable | platform::kReachabilityIsDirect;

// A Wi-Fi base station set by the test; none means a wired host.
class ScriptedWifi final : public platform::WifiInfoSource {
 public:
  std::vector<std::string> supportedInterfaces() override {
    return bssid ? std::vector<std::string>{"wlan0"} : std::vector<std::string>{};
  }
  std::optional<std::map<std::string, std::string>> currentNetworkInfo(
      const std::string& interface) override {
    if (!bssid || interface != "wlan0") return std::nullopt;
    return std::map<std::string, std::string>{{"BSSID", *bssid}, {"SSID", "home"}};
  }
  std::optional<std::string> bssid;
};

// A pool filter the test completes by hand.
class ScriptedFilter final : public LYRLegacyDeviceFilter {
 public:
  explicit ScriptedFilter(std::weak_ptr<LYRDeviceFilterDelegate> delegate)
      : delegate_(std::move(delegate)) {}
  void filterDevice(const std::shared_ptr<LYRDevice>& device,
                    const std::optional<std::string>& applicationID,
                    const std::optional<std::vector<std::string>>& filterNamespaces) override {
    active_ = true;
    device_ = device;
    application_id = applicationID;
    namespaces = filterNamespaces;
    ++runs;
  }
  void stop() override {
    if (!active_) return;
    active_ = false;
    device_.reset();
    ++stops;
  }
  bool active() const override { return active_; }

  // Ends the run: the receiver matched (or not), optionally with a new
  // status text written into the record as the real filter does.
  void finish(bool matched) { finishWith(matched, nullptr); }
  void finish(bool matched, const std::string& statusText) { finishWith(matched, &statusText); }
  // A pointer rather than an optional argument: GCC 12 at -O3 reports a
  // defaulted optional text as used uninitialized.
  void finishWith(bool matched, const std::string* statusText) {
    auto device = device_;
    active_ = false;
    device_.reset();
    bool changed = false;
    if (statusText && device->statusText() != *statusText) {
      device->setStatusText(*statusText);
      changed = true;
    }
    if (auto delegate = delegate_.lock()) {
      delegate->filteringFinishedForDevice(device, matched, changed);
    }
  }
  void fail() {
    auto device = device_;
    active_ = false;
    device_.reset();
    if (auto delegate = delegate_.lock()) {
      delegate->filteringFailedForDevice(device, LYRError::create(kLYRErrorCodeNetworkError));
    }
  }
  const std::shared_ptr<LYRDevice>& device() const { return device_; }

  int runs = 0;
  int stops = 0;
  std::optional<std::string> application_id;
  std::optional<std::vector<std::string>> namespaces;

 private:
  std::weak_ptr<LYRDeviceFilterDelegate> delegate_;
  bool active_ = false;
  std::shared_ptr<LYRDevice> device_;
};

// Records what a scanner tells its listeners, as "online <id>", "offline
// <id>", "change <id>", with the instances it was handed.
class RecordingListener : public LYRDeviceScannerListener {
 public:
  void deviceDidComeOnline(const std::shared_ptr<LYRDevice>& device) override {
    record("online", device);
    if (onOnline) onOnline(device);
  }
  void deviceDidGoOffline(const std::shared_ptr<LYRDevice>& device) override {
    record("offline", device);
    if (onOffline) onOffline(device);
  }
  void deviceDidChange(const std::shared_ptr<LYRDevice>& device) override {
    record("change", device);
    if (onChange) onChange(device);
  }

  std::vector<std::string> events;
  std::vector<std::shared_ptr<LYRDevice>> devices;
  std::function<void(const std::shared_ptr<LYRDevice>&)> onOnline, onOffline, onChange;

 private:
  void record(const char* what, const std::shared_ptr<LYRDevice>& device) {
    events.push_back(std::string(what) + " " + device->deviceID().value_or("(null)"));
    devices.push_back(device);
  }
};
