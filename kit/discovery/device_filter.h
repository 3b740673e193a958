#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/application_metadata.h"
#include "kit/channel/device_manager.h"
#include "kit/discovery/device_filter_delegate.h"

// Examines one receiver over a connection of its own, for a device scanner
// whose DNS-SD record of the receiver does not say enough: connects with its
// own device manager, waits for the receiver status, derives the receiver's
// status text from it (written into the scanner's record instance), checks
// an application's availability or the running application's namespaces
// when asked, disconnects and reports whether the receiver matched and
// whether the record changed.
//
// Main thread, as the device manager. Owned by the scanner's pool and reused
// run after run; holds its delegate weakly. One run at a time; a stopped run
// reports nothing. It never retries: the scanner decides when to look again.
class LYRDeviceFilter : public LYRLegacyDeviceFilter,
                        public LYRDeviceManagerDelegate,
                        public LYRDeviceManagerDelegateInternal,
                        public std::enable_shared_from_this<LYRDeviceFilter> {
 public:
  // The idle-screen applications: a receiver showing one of them is
  // described by its model name.
  static constexpr const char* kIdleApplicationID = "E8C28D3C";
  static constexpr const char* kNullApplicationID = "00000000-0000-0000-0000-000000000000";
  static constexpr const char* kClientPackageName = "lyra.cast.DeviceFilter";

  static std::shared_ptr<LYRDeviceFilter> create(std::weak_ptr<LYRDeviceFilterDelegate> delegate,
                                                 LYRDeviceManagerDependencies dependencies = {});
  ~LYRDeviceFilter() override;

  LYRDeviceFilter(const LYRDeviceFilter&) = delete;
  LYRDeviceFilter& operator=(const LYRDeviceFilter&) = delete;

  // Starts a run on `device` (the caller's record instance).
  void filterDevice(const std::shared_ptr<LYRDevice>& device,
                    const std::optional<std::string>& applicationID,
                    const std::optional<std::vector<std::string>>& namespaces) override;
  // Cancels the running run: it disconnects and reports nothing. Nothing
  // when idle or already stopped.
  void stop() override;
  bool active() const override { return active_; }

  std::shared_ptr<LYRDeviceFilterDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LYRDeviceFilterDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  // The number of the current (or last) run, from a counter shared by every
  // filter of the process; the first run is 1.
  int32_t filterSession() const { return filter_session_; }

  // The text that describes what the receiver shows: its model name on the
  // idle screen or with nothing running, else the application's status
  // text, else the application's name.
  static std::optional<std::string> buildStatusText(
      const LYRDevice& device, const std::optional<LYRApplicationMetadata>& runningApplication,
      const std::optional<std::string>& applicationStatusText);

  // --- Device manager reports; not for callers.
  void deviceManagerDidConnect(LYRDeviceManager& manager) override;
  void deviceManagerDidFailToConnectWithError(LYRDeviceManager& manager,
                                              const std::shared_ptr<LYRError>& error) override;
  void deviceManagerDidDisconnectWithError(LYRDeviceManager& manager,
                                           const std::shared_ptr<LYRError>& error) override;
  void deviceManagerRequestDidFailWithError(LYRDeviceManager& manager, int64_t requestID,
                                            const std::shared_ptr<LYRError>& error) override;
  void deviceManagerDidUpdateStatus(LYRDeviceManager& manager) override;
  void deviceManagerDidReceiveAppAvailability(LYRDeviceManager& manager,
                                              const std::map<std::string, int>& availability) override;

 private:
  LYRDeviceFilter(std::weak_ptr<LYRDeviceFilterDelegate> delegate,
                  LYRDeviceManagerDependencies dependencies);
  // A report about a manager other than the current run's (one left over
  // from a finished or stopped run) is ignored.
  bool isCurrent(const LYRDeviceManager& manager) const { return device_manager_.get() == &manager; }
  void reportFailure(const std::shared_ptr<LYRDevice>& device,
                     const std::shared_ptr<LYRError>& error);
  void reportOutcome(const std::shared_ptr<LYRDevice>& device);
  int64_t hashedDeviceID(const LYRDevice& device) const;

  const LYRDeviceManagerDependencies dependencies_;
  std::weak_ptr<LYRDeviceFilterDelegate> delegate_;
  std::shared_ptr<LYRDeviceManager> device_manager_;
  std::optional<std::string> application_id_;
  std::optional<std::vector<std::string>> namespaces_;
  int32_t filter_session_ = 0;
  bool device_changed_ = false;
  bool cancelled_ = false;
  bool filter_matched_ = false;
  std::shared_ptr<LYRError> filter_error_;
  bool active_ = false;
};
