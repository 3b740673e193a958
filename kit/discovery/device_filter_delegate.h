#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/device.h"
#include "kit/base/error.h"

// Told the outcome of one legacy-filter run. Main thread.
class LYRDeviceFilterDelegate {
 public:
  virtual ~LYRDeviceFilterDelegate() = default;
  // The run completed: whether the receiver matched and whether the run
  // changed the record (its status text).
  virtual void filteringFinishedForDevice(const std::shared_ptr<LYRDevice>& device, bool result,
                                          bool deviceChanged) = 0;
  // The run ended with an error (connection failed, a request failed, the
  // receiver dropped the connection).
  virtual void filteringFailedForDevice(const std::shared_ptr<LYRDevice>& device,
                                        const std::shared_ptr<LYRError>& error) = 0;
};

// What the device scanner needs of a legacy filter: one run at a time on one
// receiver, reported to the delegate unless stopped. The scanner owns a pool
// of them; the real one connects to the receiver through a device manager,
// tests give the scanner scripted ones.
class LYRLegacyDeviceFilter {
 public:
  virtual ~LYRLegacyDeviceFilter() = default;
  // Starts a run on `device` (the scanner's own record instance, which the
  // run may update in place).
  virtual void filterDevice(const std::shared_ptr<LYRDevice>& device,
                            const std::optional<std::string>& applicationID,
                            const std::optional<std::vector<std::string>>& namespaces) = 0;
  // Cancels the running run; it reports nothing. Nothing when idle.
  virtual void stop() = 0;
  // A run is in progress (also a stopped one whose disconnect is pending).
  virtual bool active() const = 0;
};

// Makes one pool filter reporting to `delegate`.
using LYRDeviceFilterFactory = std::function<std::shared_ptr<LYRLegacyDeviceFilter>(
    std::weak_ptr<LYRDeviceFilterDelegate> delegate)>;
