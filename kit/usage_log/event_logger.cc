/*
 * Turns steps of device discovery, filtering, connection and application launch into usage events.
 * Each public log method first asks shouldRecord(), writes a line to the local log, builds a
 * LyraSdkEvent with one of the event helpers, and passes it with an action to logEvent(), which
 * wraps it for the Vellmark logger. With the switch in LYRCastContext off, a log method returns
 * before doing any of this. The logger also keeps the pseudonymous sender id, held in memory under
 * a mutex and stored in the user defaults so that it carries over to later runs.
 */
#include "kit/usage_log/event_logger.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "kit/base/error.h"
#include "kit/base/logger.h"
#include "kit/usage_log/cast_context.h"
#include "kit/usage_log/program_paths.h"
#include "kit/usage_log/vellmark_logger.h"
#include "platform/foundation/user_defaults.h"
#include "platform/foundation/uuid.h"
#include "platform/security/sha1.h"

using usage_log::LyraSdkEvent;

// The static is initialised once even when threads race for it, and the object is never deleted,
// so code that runs during process exit can still reach it.
LYREventLogger& LYREventLogger::sharedInstance() {
  static LYREventLogger* instance = new LYREventLogger(
      LYRVellmarkLogger::create(kMaxLogFiles, kMaxRequestSize), LYRProgramName());
  return *instance;
}

std::unique_ptr<LYREventLogger> LYREventLogger::createForTesting(
    std::shared_ptr<LYRVellmarkLogger> vellmarkLogger, std::string defaultsSuite) {
  return std::unique_ptr<LYREventLogger>(
      new LYREventLogger(std::move(vellmarkLogger), std::move(defaultsSuite)));
}

// Takes over the id stored by an earlier run. When the defaults cannot be opened, hold no id or
// hold an empty one, resetPseudonymousID() makes one, so the logger has an id from the start
// either way.
LYREventLogger::LYREventLogger(std::shared_ptr<LYRVellmarkLogger> vellmarkLogger,
                               std::string defaultsSuite)
    : vellmark_logger_(std::move(vellmarkLogger)), defaults_suite_(std::move(defaultsSuite)) {
  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::Open(defaults_suite_);
  std::optional<std::string> stored =
      defaults ? defaults->stringForKey(kPseudonymousIDKey) : std::nullopt;
  if (stored && !stored->empty()) {
    pseudonymous_id_ = *stored;
  } else {
    resetPseudonymousID();
  }
}

LYREventLogger::~LYREventLogger() = default;

// Replaces the id in memory first and then tries to store it. A failure to store is only logged:
// this process goes on with the new id, while a later one reads whatever the defaults hold by
// then.
void LYREventLogger::resetPseudonymousID() {
  std::string id = platform::UUID::Random().ToString();
  {
    // The lock covers just the assignment, so pseudonymousID() does not wait for the settings to
    // be written.
    std::lock_guard<std::mutex> lock(id_mutex_);
    pseudonymous_id_ = id;
  }
  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::Open(defaults_suite_);
  if (!defaults || !defaults->setString(kPseudonymousIDKey, id)) {
    // The error text comes from the defaults object, which exists only if opening it succeeded;
    // hence the fixed text for the other case.
    LYR_LOG("cannot store the sender id: %s",
            defaults ? defaults->lastError().c_str() : "no settings folder");
  }
}

// Returns a copy made under the lock, so a reset on another thread cannot change the string while
// the caller uses it.
std::string LYREventLogger::pseudonymousID() const {
  std::lock_guard<std::mutex> lock(id_mutex_);
  return pseudonymous_id_;
}

// Shortens a device id to the number the log methods take. The same id gives the same number in
// every run, since nothing random or stored goes into it.
int64_t LYREventLogger::hashDeviceID(const std::string& deviceID) {
  auto digest =
      platform::SHA1(reinterpret_cast<const uint8_t*>(deviceID.data()), deviceID.size());
  if (!digest) throw std::logic_error("SHA-1 failed");
  uint64_t value = 0;
  // Reads the first eight digest bytes as a little-endian number: the loop starts at byte 7, which
  // ends up on top, and byte 0 ends up lowest. Bytes 01 02 followed by six zeros give 0x0201,
  // which is 513. A byte 7 of 0x80 or more makes the signed result negative.
  for (int i = 7; i >= 0; --i) value = (value << 8) | (*digest)[static_cast<size_t>(i)];
  return static_cast<int64_t>(value);
}

// The gate each log method passes before anything else. It also counts, so call it once per event;
// the count covers events let through here, whether or not the Vellmark logger later delivers
// them.
bool LYREventLogger::shouldRecord() {
  if (!LYRCastContext::sharedInstance().analyticsLoggingEnabled()) return false;
  ++recorded_;
  return true;
}

// Reads an application id as a hexadecimal number, much as strtoul does with base 16: leading
// white space and an optional 0x are skipped, and reading stops at the first character that is not
// a hex digit. " 0x1F" gives 31, "12G4" gives 18, and text that starts with no hex digit gives 0.
// There is no error result, so such an id cannot be told from a real 0.
int32_t LYREventLogger::encodeApplicationID(const std::string& applicationID) {
  size_t at = 0;
  // The character functions are undefined for negative values, which a plain char can hold for
  // non-ASCII text; hence the casts to unsigned char.
  while (at < applicationID.size() && std::isspace(static_cast<unsigned char>(applicationID[at]))) {
    ++at;
  }
  if (applicationID.size() >= at + 2 && applicationID[at] == '0' &&
      (applicationID[at + 1] == 'x' || applicationID[at + 1] == 'X')) {
    at += 2;
  }
  uint64_t value = 0;
  for (; at < applicationID.size() && std::isxdigit(static_cast<unsigned char>(applicationID[at]));
       ++at) {
    char c = applicationID[at];
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    // Capping at every digit keeps the product far inside 64 bits however long the text is. Once
    // at the cap the value stays there, because sixteen times the cap is larger still; nine F
    // digits end at 0xFFFFFFFF.
    value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(digit), 0xFFFFFFFFull);
  }
  // Keeps the 32 bits and only changes their reading, so ids from 80000000 up come out negative:
  // FFFFFFFF becomes -1.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Shared by the filter and controller failure events, so both report the same cause for the same
// error. A code without a case here, success included, becomes the unknown error.
usage_log::DeviceConnectionErrorCode LYREventLogger::translateDeviceConnectionError(
    int64_t error) {
  switch (error) {
    case kLYRErrorCodeNetworkError:
      return usage_log::DeviceConnectionErrorCode_ErrorIo;
    case kLYRErrorCodeTimeout:
      return usage_log::DeviceConnectionErrorCode_ErrorTimeout;
    case kLYRErrorCodeDeviceAuthenticationFailure:
      return usage_log::DeviceConnectionErrorCode_ErrorDeviceAuth;
    case kLYRErrorCodeDisconnected:
      return usage_log::DeviceConnectionErrorCode_ErrorPeerDisconnected;
    default:
      return usage_log::DeviceConnectionErrorCode_ErrorUnknown;
  }
}

// Separates only the two application errors; a network error or timeout during an application
// connection is reported as unknown.
usage_log::ApplicationConnectionFailedReason LYREventLogger::translateApplicationConnectionError(
    int64_t error) {
  switch (error) {
    case kLYRErrorCodeApplicationNotFound:
      return usage_log::ApplicationConnectionFailedReason_ApplicationNotFound;
    case kLYRErrorCodeApplicationNotRunning:
      return usage_log::ApplicationConnectionFailedReason_ApplicationNotRunning;
    default:
      return usage_log::ApplicationConnectionFailedReason_ApplicationConnectionFailedReasonUnknown;
  }
}

// The event is serialised into the source extension of an outer LogEvent, and the action travels
// beside it as the event code. There is no check of the switch here, so a new log method must call
// shouldRecord() itself.
void LYREventLogger::logEvent(const LyraSdkEvent& event, usage_log::EventAction action) {
  usage_log::LogEvent log_event;
  log_event.set_event_code(action);
  log_event.set_source_extension(event.SerializeAsString());
  vellmark_logger_->logEvent(std::move(log_event), kLogSource);
}

// The base of the filter events. The session id is tagged with the device filter type, and the
// filter part is filled in even when a step has nothing else to report.
LyraSdkEvent LYREventLogger::filterEvent(int64_t hashedDeviceID, uint32_t sessionID) {
  LyraSdkEvent event;
  event.set_receiver_device_id(hashedDeviceID);
  event.set_session_id(sessionID);
  event.set_session_id_type(usage_log::SessionIdType_DeviceFilter);
  event.mutable_device_filter()->set_protocol_type(usage_log::DiscoveryProtocolType_Mdns);
  return event;
}

// Adds the translated error to the plain filter event, so failed steps have the same fields as
// successful ones plus a cause.
LyraSdkEvent LYREventLogger::filterEvent(int64_t hashedDeviceID, uint32_t sessionID,
                                         int64_t error) {
  LyraSdkEvent event = filterEvent(hashedDeviceID, sessionID);
  event.mutable_device_filter()->set_device_connection_error_code(
      translateDeviceConnectionError(error));
  return event;
}

// Used for both a failed application connection and an application disconnect. The two carry their
// cause in the same field, so only the action given to logEvent() tells them apart.
LyraSdkEvent LYREventLogger::applicationErrorEvent(int64_t hashedDeviceID, uint32_t sessionID,
                                                   int64_t error) {
  LyraSdkEvent event = controllerEvent(
      hashedDeviceID, sessionID, usage_log::SessionIdType_DeviceControllerApplicationConnection);
  event.mutable_device_controller()->set_application_connection_failed_reason(
      translateApplicationConnectionError(error));
  return event;
}

// Fills in the common fields and leaves the controller part unset; callers with something to put
// there create it through mutable_device_controller(). The type says whether the session id
// belongs to the device connection or to the application connection.
LyraSdkEvent LYREventLogger::controllerEvent(int64_t hashedDeviceID, uint32_t sessionID,
                                             usage_log::SessionIdType type) {
  LyraSdkEvent event;
  event.set_receiver_device_id(hashedDeviceID);
  event.set_session_id(sessionID);
  event.set_session_id_type(type);
  return event;
}

void LYREventLogger::logDeviceDiscovered(int64_t hashedDeviceID) {
  if (!shouldRecord()) return;
  LYR_LOG("LOG EVENT: hashedDeviceID=%lld", static_cast<long long>(hashedDeviceID));
  LyraSdkEvent event;
  event.set_receiver_device_id(hashedDeviceID);
  // This is the one event built here that sets the sender id; it has no session id, as discovery
  // comes without one.
  event.set_sender_id(pseudonymousID());
  event.mutable_discovered_device()->set_protocol_type(usage_log::DiscoveryProtocolType_Mdns);
  logEvent(event, usage_log::EventAction_DiscoveredCastDevice);
}

// The filter steps that record nothing but the step itself.
#define LYR_FILTER_STEP(method, action)                                                     \
  void LYREventLogger::method(int64_t hashedDeviceID, uint32_t sessionID) {                \
    if (!shouldRecord()) return;                                                            \
    LYR_LOG("LOG EVENT: hashedDeviceID=%lld, sessionID=%d",                                 \
            static_cast<long long>(hashedDeviceID), static_cast<int>(sessionID));           \
    logEvent(filterEvent(hashedDeviceID, sessionID), usage_log::action);                    \
  }
// Each use defines one complete method. The macro puts usage_log:: in front of the action itself,
// so the argument must be the bare enumerator name.
LYR_FILTER_STEP(logFilterConnectingToDevice, EventAction_DeviceFilterConnectToDevice)
LYR_FILTER_STEP(logFilterConnectedToDevice, EventAction_DeviceFilterConnectionSuccess)
LYR_FILTER_STEP(logFilterRequestedAppAvailabilityForDevice,
                EventAction_DeviceFilterSentAppAvailabilityMessage)
LYR_FILTER_STEP(logFilterReceivedAppAvailabilityForDevice,
                EventAction_DeviceFilterReceivedAppAvailabilityMessage)
LYR_FILTER_STEP(logFilterRequestedStatusForDevice, EventAction_DeviceFilterSentStatusMessage)
LYR_FILTER_STEP(logFilterReceivedStatusForDevice, EventAction_DeviceFilterReceivedStatusMessage)
#undef LYR_FILTER_STEP

void LYREventLogger::logFilterConnectionFailedToDevice(int64_t hashedDeviceID,
                                                       uint32_t sessionID, int64_t error) {
  if (!shouldRecord()) return;
  // The session id is unsigned but printed as an int, so one above 2147483647 shows as negative in
  // the log line; the event keeps the unsigned value.
  LYR_LOG("LOG EVENT: hashedDeviceID=%lld, sessionID=%d, error=%d",
          static_cast<long long>(hashedDeviceID), static_cast<int>(sessionID),
          static_cast<int>(error));
  logEvent(filterEvent(hashedDeviceID, sessionID, error),
           usage_log::EventAction_DeviceFilterConnectionFailed);
}

// Reports the outcome of a filter run with what matched and what did not. Application ids go in as
// numbers through encodeApplicationID(), namespaces as text. An absent list and an empty one give
// the same event, since neither adds an entry.
void LYREventLogger::logFilterFinishedForDevice(
    int64_t hashedDeviceID, uint32_t sessionID,
    const std::optional<std::vector<std::string>>& matchedApplicationIDs,
    const std::optional<std::vector<std::string>>& unmatchedApplicationIDs,
    const std::optional<std::vector<std::string>>& matchedNamespaces,
    const std::optional<std::vector<std::string>>& unmatchedNamespaces) {
  if (!shouldRecord()) return;
  LYR_LOG("LOG EVENT: hashedDeviceID=%lld, sessionID=%d", static_cast<long long>(hashedDeviceID),
          static_cast<int>(sessionID));
  LyraSdkEvent event = filterEvent(hashedDeviceID, sessionID);
  usage_log::DeviceFilter* filter = event.mutable_device_filter();
  if (matchedApplicationIDs) {
    for (const auto& id : *matchedApplicationIDs) filter->add_app_ids_accepted(encodeApplicationID(id));
  }
  if (unmatchedApplicationIDs) {
    for (const auto& id : *unmatchedApplicationIDs) {
      filter->add_app_ids_rejected(encodeApplicationID(id));
    }
  }
  if (matchedNamespaces) {
    for (const auto& ns : *matchedNamespaces) filter->add_namespaces_accepted(ns);
  }
  if (unmatchedNamespaces) {
    for (const auto& ns : *unmatchedNamespaces) filter->add_namespaces_rejected(ns);
  }
  logEvent(event, usage_log::EventAction_DeviceFilterFinished);
}

// Carries the same fields as a failed filter connection; the action marks it as a failure of the
// filter itself.
void LYREventLogger::logFilterFailedForDevice(int64_t hashedDeviceID, uint32_t sessionID,
                                              int64_t error) {
  if (!shouldRecord()) return;
  LYR_LOG("LOG EVENT: hashedDeviceID=%lld, sessionID=%d, error=%d",
          static_cast<long long>(hashedDeviceID), static_cast<int>(sessionID),
          static_cast<int>(error));
  logEvent(filterEvent(hashedDeviceID, sessionID, error),
           usage_log::EventAction_DeviceFilterError);
}

void LYREventLogger::logDeviceControllerConnecting(int64_t hashedDeviceID, uint32_t sessionID) {
  if (!shouldRecord()) return;
  LYR_LOG("LOG EVENT: hashedDeviceID=%lld, sessionID=%d", static_cast<long long>(hashedDeviceID),
          static_cast<int>(sessionID));
  // The event has no controller part: the action and the session id say everything about this
  // step.
  logEvent(controllerEvent(hashedDeviceID, sessionID,
                           usage_log::SessionIdType_DeviceControllerConnection),
           usage_log::EventAction_DeviceControllerConnectToDevice);
}

void LYREventLogger::logDeviceControllerConnectionFailedWithError(int64_t hashedDeviceID,
                                                                  uint32_t sessionID,
                                                                  int64_t error) {
  if (!shouldRecord()) return;
  LYR_LOG("LOG EVENT: hashedDeviceID=%lld, sessionID=%d, error=%d",
          static_cast<long long>(hashedDeviceID), static_cast<int>(sessionID),
          static_cast<int>(error));
  LyraSdkEvent event = controllerEvent(hashedDeviceID, sessionID,
                                       usage_log::SessionIdType_DeviceControllerConnection);
  // Creates the controller part as well as setting the cause, using the same translation as the
  // filter events.
  event.mutable_device_controller()->set_connection_failure_reason(
      translateDeviceConnectionError(error));
  logEvent(event, usage_log::EventAction_DeviceControllerConnectionFailed);
}

void LYREventLogger::logDeviceControllerDisconnectedWithError(int64_t hashedDeviceID,
                                                              uint32_t sessionID, int64_t error,
                                                              bool isExplicit) {
  if (!shouldRecord()) return;
  LYR_LOG("LOG EVENT: hashedDeviceID=%lld, sessionID=%d, error=%d, explicit=%d",
          static_cast<long long>(hashedDeviceID), static_cast<int>(sessionID),
          static_cast<int>(error), isExplicit ? 1 : 0);
  usage_log::DeviceDisconnectReason reason;
  // An explicit disconnect wins over any error code, so a timeout passed together with isExplicit
  // is still reported as explicit. Without the flag, a timeout counts as a lost heartbeat, success
  // as an implicit disconnect, and codes other than these and the network error as unknown.
  if (isExplicit) {
    reason = usage_log::DeviceDisconnectReason_StatusExplicitDisconnect;
  } else if (error == kLYRErrorCodeNetworkError) {
    reason = usage_log::DeviceDisconnectReason_StatusErrorNetwork;
  } else if (error == kLYRErrorCodeTimeout) {
    reason = usage_log::DeviceDisconnectReason_StatusErrorHeartbeatTimeout;
  } else if (error == kLYRErrorCodeSuccess) {
    reason = usage_log::DeviceDisconnectReason_StatusImplicitDisconnect;
  } else {
    reason = usage_log::DeviceDisconnectReason_DeviceDisconnectReasonUnknown;
  }
  LyraSdkEvent event = controllerEvent(hashedDeviceID, sessionID,
                                       usage_log::SessionIdType_DeviceControllerConnection);
  event.mutable_device_controller()->set_disconnect_reason(reason);
  logEvent(event, usage_log::EventAction_DeviceControllerConnectionFailed);
}

void LYREventLogger::logDeviceControllerConnected(int64_t hashedDeviceID, uint32_t sessionID) {
  if (!shouldRecord()) return;
  LYR_LOG("LOG EVENT: hashedDeviceID=%lld, sessionID=%d", static_cast<long long>(hashedDeviceID),
          static_cast<int>(sessionID));
  logEvent(controllerEvent(hashedDeviceID, sessionID,
                           usage_log::SessionIdType_DeviceControllerConnection),
           usage_log::EventAction_DeviceControllerConnectionSuccess);
}

// Launching and joining share one action and one request message; the launch type inside tells
// them apart.
void LYREventLogger::logDeviceControllerLaunchingApplication(int64_t hashedDeviceID,
                                                             uint32_t sessionID,
                                                             const std::string& applicationID,
                                                             bool relaunchIfRunning) {
  if (!shouldRecord()) return;
  LYR_LOG("LOG EVENT: hashedDeviceID=%lld, sessionID=%d, appID=%s, relaunchIfRunning=%d",
          static_cast<long long>(hashedDeviceID), static_cast<int>(sessionID),
          applicationID.c_str(), relaunchIfRunning ? 1 : 0);
  LyraSdkEvent event = controllerEvent(
      hashedDeviceID, sessionID, usage_log::SessionIdType_DeviceControllerApplicationConnection);
  auto* launch = event.mutable_device_controller()->mutable_launch_application_request();
  // The log line shows the id as given, while the event carries its number, so "1F" is logged as
  // text and sent as 31.
  launch->set_application_id(encodeApplicationID(applicationID));
  launch->set_launch_type(usage_log::LaunchType_Launch);
  launch->set_relaunch_if_running(relaunchIfRunning);
  // A launch starts without a session to return to, so this is false here, while a join passes on
  // what its caller knows.
  launch->set_has_session_id(false);
  logEvent(event, usage_log::EventAction_LaunchApplication);
}

void LYREventLogger::logDeviceControllerJoiningApplication(int64_t hashedDeviceID,
                                                           uint32_t sessionID,
                                                           const std::string& applicationID,
                                                           bool existingSession) {
  if (!shouldRecord()) return;
  LYR_LOG("LOG EVENT: hashedDeviceID=%lld, sessionID=%d, appID=%s, existingSession=%d",
          static_cast<long long>(hashedDeviceID), static_cast<int>(sessionID),
          applicationID.c_str(), existingSession ? 1 : 0);
  LyraSdkEvent event = controllerEvent(
      hashedDeviceID, sessionID, usage_log::SessionIdType_DeviceControllerApplicationConnection);
  // The relaunch flag is left unset, as it is part of a launch only.
  auto* launch = event.mutable_device_controller()->mutable_launch_application_request();
  launch->set_application_id(encodeApplicationID(applicationID));
  launch->set_launch_type(usage_log::LaunchType_Join);
  launch->set_has_session_id(existingSession);
  logEvent(event, usage_log::EventAction_LaunchApplication);
}

void LYREventLogger::logDeviceControllerApplicationConnectionFailedWithError(
    int64_t hashedDeviceID, uint32_t sessionID, const std::string& applicationID, int64_t error) {
  if (!shouldRecord()) return;
  LYR_LOG("LOG EVENT: hashedDeviceID=%lld, sessionID=%d, appID=%s, error=%d",
          static_cast<long long>(hashedDeviceID), static_cast<int>(sessionID),
          applicationID.c_str(), static_cast<int>(error));
  // The application id appears only in the log line; the event identifies the attempt by device
  // and session id.
  logEvent(applicationErrorEvent(hashedDeviceID, sessionID, error),
           usage_log::EventAction_ApplicationConnectionFailed);
}

void LYREventLogger::logDeviceControllerApplicationConnected(int64_t hashedDeviceID,
                                                             uint32_t sessionID,
                                                             const std::string& applicationID) {
  if (!shouldRecord()) return;
  LYR_LOG("LOG EVENT: hashedDeviceID=%lld, sessionID=%d, appID=%s",
          static_cast<long long>(hashedDeviceID), static_cast<int>(sessionID),
          applicationID.c_str());
  LyraSdkEvent event = controllerEvent(
      hashedDeviceID, sessionID, usage_log::SessionIdType_DeviceControllerApplicationConnection);
  // Called for its side effect: it creates an empty controller part, so the event is marked as a
  // controller event although no field inside is set.
  event.mutable_device_controller();
  logEvent(event, usage_log::EventAction_ApplicationConnectionSuccess);
}

void LYREventLogger::logDeviceControllerApplicationDisconnectedWithError(
    int64_t hashedDeviceID, uint32_t sessionID, const std::string& applicationID, int64_t error) {
  if (!shouldRecord()) return;
  LYR_LOG("LOG EVENT: hashedDeviceID=%lld, sessionID=%d, appID=%s, error=%d",
          static_cast<long long>(hashedDeviceID), static_cast<int>(sessionID),
          applicationID.c_str(), static_cast<int>(error));
  // The error goes through the application translation, so causes other than the two application
  // errors are reported as unknown.
  logEvent(applicationErrorEvent(hashedDeviceID, sessionID, error),
           usage_log::EventAction_ApplicationDisconnected);
}
