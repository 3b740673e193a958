/*
 * Carries out one examination of a receiver as a chain of device manager reports. filterDevice()
 * resets the run's state and connects; a status report then settles the match or asks for an
 * application's availability, whose answer settles it. A handler that settles the run only stores
 * the result or error and disconnects, so the delegate is told once the disconnect report arrives;
 * a failed connection is reported directly. Handlers begin by dropping reports from a manager that
 * is not the current one, and a cancelled run ends without a word to the delegate.
 */
#include "kit/discovery/device_filter.h"

#include <algorithm>

#include "kit/channel/atomic_counter.h"
#include "kit/channel/equality.h"
#include "kit/base/logger.h"
#include "kit/usage_log/cast_context.h"
#include "kit/usage_log/event_logger.h"

namespace {

// Run numbers, shared by every filter of the process.
LYRAtomicCounter& runCounter() {
  // Allocated once and never deleted, so no destructor runs at process exit while a filter might
  // still need a number.
  static LYRAtomicCounter* counter = new LYRAtomicCounter();
  return *counter;
}

const char* nameOf(const std::shared_ptr<LYRDevice>& device) {
  return device && device->friendlyName() ? device->friendlyName()->c_str() : "(null)";
}

}  // namespace

std::shared_ptr<LYRDeviceFilter> LYRDeviceFilter::create(
    std::weak_ptr<LYRDeviceFilterDelegate> delegate, LYRDeviceManagerDependencies dependencies) {
  runCounter();
  return std::shared_ptr<LYRDeviceFilter>(
      new LYRDeviceFilter(std::move(delegate), std::move(dependencies)));
}

LYRDeviceFilter::LYRDeviceFilter(std::weak_ptr<LYRDeviceFilterDelegate> delegate,
                                 LYRDeviceManagerDependencies dependencies)
    : dependencies_(std::move(dependencies)), delegate_(std::move(delegate)) {}

LYRDeviceFilter::~LYRDeviceFilter() {
  if (device_manager_) {
    // Ends the connection without reporting to a filter that is going away.
    auto manager = std::move(device_manager_);
    manager->setDelegate({});
    manager->setInternalDelegate({});
    manager->disconnect();
  }
}

int64_t LYRDeviceFilter::hashedDeviceID(const LYRDevice& device) const {
  return LYREventLogger::hashDeviceID(device.deviceID().value_or(""));
}

void LYRDeviceFilter::filterDevice(const std::shared_ptr<LYRDevice>& device,
                                   const std::optional<std::string>& applicationID,
                                   const std::optional<std::vector<std::string>>& namespaces) {
  // Keeps the filter alive through the calls below and supplies the weak delegates; the filter
  // must already be owned by a shared_ptr.
  auto self = shared_from_this();
  if (device_manager_) {
    // A run still ending (a stop whose disconnect has not come back): its
    // manager is dropped without a report.
    auto old = std::move(device_manager_);
    // Moving the old manager out has already made isCurrent() false for it; with its delegates
    // cleared too, its disconnect cannot end the run that starts below.
    old->setDelegate({});
    old->setInternalDelegate({});
    old->disconnect();
  }
  application_id_ = applicationID;
  namespaces_ = namespaces;
  active_ = true;
  cancelled_ = false;
  device_changed_ = false;
  filter_matched_ = false;
  filter_error_.reset();
  device_manager_ = LYRDeviceManager::create(device, kClientPackageName, true, dependencies_);
  // The manager gets weak pointers because the filter owns the manager; strong ones would form a
  // cycle and neither would be freed.
  device_manager_->setDelegate(std::weak_ptr<LYRDeviceManagerDelegate>(self));
  device_manager_->setInternalDelegate(std::weak_ptr<LYRDeviceManagerDelegateInternal>(self));
  device_manager_->setShouldLogEvents(false);
  // This second reference keeps the manager alive during connect(), even if a report from inside
  // the call empties device_manager_.
  auto manager = device_manager_;
  manager->connect();
  filter_session_ = runCounter().nextValue();
  LYREventLogger::sharedInstance().logFilterConnectingToDevice(
      hashedDeviceID(*device), static_cast<uint32_t>(filter_session_));
}

void LYRDeviceFilter::stop() {
  if (!active_ || cancelled_ || !device_manager_) return;
  auto self = shared_from_this();
  // Set before disconnect(), so that a disconnect report arriving inside the call already finds
  // the run cancelled. active_ stays true until that report comes, which is how the owner sees
  // that the filter is still busy.
  cancelled_ = true;
  auto manager = device_manager_;
  manager->disconnect();
}

std::optional<std::string> LYRDeviceFilter::buildStatusText(
    const LYRDevice& device, const std::optional<LYRApplicationMetadata>& runningApplication,
    const std::optional<std::string>& applicationStatusText) {
  if (!runningApplication) return device.modelName();
  const std::optional<std::string>& id = runningApplication->applicationID();
  // An absent id equals neither constant, so an application without an id is described by its
  // status text or name, not by the device's model.
  if (id == kNullApplicationID || id == kIdleApplicationID) return device.modelName();
  if (applicationStatusText && !applicationStatusText->empty()) return applicationStatusText;
  return runningApplication->applicationName();
}

void LYRDeviceFilter::deviceManagerDidConnect(LYRDeviceManager& manager) {
  if (!isCurrent(manager)) return;
  LYR_LOG("deviceManagerDidConnect");
  LYREventLogger::sharedInstance().logFilterConnectedToDevice(
      hashedDeviceID(*manager.device()), static_cast<uint32_t>(filter_session_));
}

void LYRDeviceFilter::deviceManagerDidUpdateStatus(LYRDeviceManager& manager) {
  if (!isCurrent(manager) || cancelled_) return;
  auto self = shared_from_this();
  // device_manager_ may hold the last reference to this manager, and the disconnect handler moves
  // it out. This copy keeps `manager`, and the references taken from it below, valid if
  // disconnect() reports before it returns.
  auto keep = device_manager_;
  const std::shared_ptr<LYRDevice>& device = manager.device();
  LYR_LOG("deviceManagerDidUpdateStatus for %s", nameOf(device));
  LYREventLogger::sharedInstance().logFilterReceivedStatusForDevice(
      hashedDeviceID(*device), static_cast<uint32_t>(filter_session_));
  const std::optional<LYRApplicationMetadata>& running = manager.applicationMetadata();

  if (namespaces_) {
    // Every required namespace must be offered by the running application. An empty list therefore
    // matches whatever application runs, but still fails when nothing runs. With {a, b} required
    // and only {a} offered, the search for b ends the loop as a mismatch.
    bool supported = running.has_value();
    if (supported) {
      const auto& offered = running->namespaces();
      for (const std::string& name : *namespaces_) {
        if (!offered || std::find(offered->begin(), offered->end(), name) == offered->end()) {
          supported = false;
          break;
        }
      }
    }
    if (!supported) {
      // A mismatch is a completed run and not a failure, so no error is kept. Returning here also
      // skips the status text, which this report leaves as it was.
      filter_matched_ = false;
      filter_error_.reset();
      device_changed_ = false;
      manager.disconnect();
      return;
    }
  }

  std::optional<std::string> statusText =
      buildStatusText(*device, running, manager.applicationStatusText());
  if (!LYRStringsEqual(statusText, device->statusText())) {
    // Writes into the caller's own record before availability is known, so a run can end unmatched
    // and still report a change.
    device->setStatusText(statusText);
    device_changed_ = true;
  }

  if (application_id_) {
    LYR_LOG("requesting availability of %s", application_id_->c_str());
    // The run stays connected and undecided here; the availability answer or a request failure
    // ends it.
    manager.requestAvailabilityForAppIDs({*application_id_});
    LYREventLogger::sharedInstance().logFilterRequestedAppAvailabilityForDevice(
        hashedDeviceID(*device), static_cast<uint32_t>(filter_session_));
    return;
  }
  filter_matched_ = true;
  filter_error_.reset();
  manager.disconnect();
}

void LYRDeviceFilter::deviceManagerDidReceiveAppAvailability(
    LYRDeviceManager& manager, const std::map<std::string, int>& availability) {
  if (!isCurrent(manager) || cancelled_ || !application_id_) return;
  auto self = shared_from_this();
  auto keep = device_manager_;
  std::string answer;
  for (const auto& [id, value] : availability) {
    answer += (answer.empty() ? "" : ", ") + id + " = " + std::to_string(value);
  }
  LYR_LOG("didReceiveAppAvailability: {%s} for %s", answer.c_str(), nameOf(manager.device()));
  LYREventLogger::sharedInstance().logFilterReceivedAppAvailabilityForDevice(
      hashedDeviceID(*manager.device()), static_cast<uint32_t>(filter_session_));
  auto found = availability.find(*application_id_);
  // An application missing from the answer counts as 0, and only the value 1 is a match.
  const int available = found == availability.end() ? 0 : found->second;
  LYR_LOG("available? %d", available);
  filter_matched_ = available == 1;
  filter_error_.reset();
  manager.disconnect();
}

void LYRDeviceFilter::deviceManagerRequestDidFailWithError(LYRDeviceManager& manager,
                                                           int64_t requestID,
                                                           const std::shared_ptr<LYRError>& error) {
  (void)requestID;
  if (!isCurrent(manager) || cancelled_) return;
  auto self = shared_from_this();
  auto keep = device_manager_;
  filter_matched_ = false;
  // Held until the disconnect report, which passes it to the delegate in place of the outcome.
  filter_error_ = error;
  manager.disconnect();
}

void LYRDeviceFilter::deviceManagerDidDisconnectWithError(LYRDeviceManager& manager,
                                                          const std::shared_ptr<LYRError>& error) {
  if (!isCurrent(manager)) return;
  auto self = shared_from_this();
  // The run's state is copied and cleared before anything is reported, because the delegate may
  // call filterDevice() from inside the report. That call must find no manager to drop, and
  // nothing after it may reset the new run's flags.
  const bool cancelled = cancelled_;
  cancelled_ = false;
  std::shared_ptr<LYRDeviceManager> finished = std::move(device_manager_);
  std::shared_ptr<LYRError> reported = error;
  // The stored request error is the cause of the disconnect, so it wins over whatever the
  // disconnect itself carries. Without either error the run counts as completed.
  if (filter_error_) {
    reported = filter_error_;
    filter_error_.reset();
  }
  active_ = false;
  LYR_LOG("device manager disconnected; filter deactivated");
  if (cancelled) return;
  if (reported) {
    reportFailure(finished->device(), reported);
  } else {
    reportOutcome(finished->device());
  }
}

void LYRDeviceFilter::deviceManagerDidFailToConnectWithError(
    LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) {
  if (!isCurrent(manager)) return;
  auto self = shared_from_this();
  const bool cancelled = cancelled_;
  cancelled_ = false;
  std::shared_ptr<LYRDeviceManager> finished = std::move(device_manager_);
  active_ = false;
  if (cancelled) return;
  // A connection that ends before it was up without a reason of its own is
  // still no answer from the receiver.
  std::shared_ptr<LYRError> reported = error ? error : LYRError::create(kLYRErrorCodeNetworkError);
  reportFailure(finished->device(), reported);
  LYREventLogger::sharedInstance().logFilterConnectionFailedToDevice(
      hashedDeviceID(*finished->device()), static_cast<uint32_t>(filter_session_),
      reported->code());
}

void LYRDeviceFilter::reportFailure(const std::shared_ptr<LYRDevice>& device,
                                    const std::shared_ptr<LYRError>& error) {
  // The error must not be null, as its code is read below; both callers make sure of that. A
  // delegate that is gone is skipped, while the event is still logged.
  if (auto delegate = delegate_.lock()) delegate->filteringFailedForDevice(device, error);
  LYREventLogger::sharedInstance().logFilterFailedForDevice(
      hashedDeviceID(*device), static_cast<uint32_t>(filter_session_), error->code());
}

void LYRDeviceFilter::reportOutcome(const std::shared_ptr<LYRDevice>& device) {
  // Copied before the delegate is told, since a new run started inside the report clears
  // filter_matched_.
  const bool matched = filter_matched_;
  if (auto delegate = delegate_.lock()) {
    delegate->filteringFinishedForDevice(device, matched, device_changed_);
  }
  if (!LYRCastContext::sharedInstance().analyticsLoggingEnabled()) return;
  std::optional<std::vector<std::string>> ids;
  if (application_id_) ids = std::vector<std::string>{*application_id_};
  // The criteria go into either the matched or the unmatched arguments, never both. With an
  // application id, no namespaces and a match, only the first list is filled; without a match,
  // only the second.
  LYREventLogger::sharedInstance().logFilterFinishedForDevice(
      hashedDeviceID(*device), static_cast<uint32_t>(filter_session_), matched ? ids : std::nullopt,
      matched ? std::nullopt : ids, matched ? namespaces_ : std::nullopt,
      matched ? std::nullopt : namespaces_);
}
