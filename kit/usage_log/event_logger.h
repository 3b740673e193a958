#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/usage_log/lyra_sdk_event.pb.h"

class LYRVellmarkLogger;

// The kit's usage-event recorder: the shared instance, the device-id hash
// and the recording methods. Every recording method returns at once, with
// no log line and no work, while LYRCastContext::analyticsLoggingEnabled()
// is off, which it always is in this system; when it is on, each method
// fills a LyraSdkEvent, wraps it in a LogEvent with the method's action and
// hands it to the record-file logger under the kit's log source (67).
// Hashed receiver ids come first, the caller's session number second;
// errors are kit error codes.
//
// The shared instance is made on first use and lives until the process
// ends: it reads the pseudonymous sender id from the program's standard
// settings suite (making and storing one when there is none) and creates the
// record-file logger (3 files of 1 MiB), which empties its cache folder and
// arms its upload pass even while the switch is off. Main thread for the
// recording methods; hashDeviceID, sharedInstance and the sender id from
// any thread.
class LYREventLogger {
 public:
  // The settings key of the pseudonymous sender id.
  static constexpr const char kPseudonymousIDKey[] =
      "lyra.cast.analytics_logging_pseudonymous_sender_id";
  // The log source of the kit's events.
  static constexpr int32_t kLogSource = 67;
  static constexpr uint32_t kMaxLogFiles = 3;
  static constexpr uint64_t kMaxRequestSize = 0x100000;

  static LYREventLogger& sharedInstance();
  // A logger of its own over `vellmarkLogger`, with the sender id kept in
  // the settings suite `defaultsSuite` (tests).
  static std::unique_ptr<LYREventLogger> createForTesting(
      std::shared_ptr<LYRVellmarkLogger> vellmarkLogger, std::string defaultsSuite);
  ~LYREventLogger();

  LYREventLogger(const LYREventLogger&) = delete;
  LYREventLogger& operator=(const LYREventLogger&) = delete;

  // The SHA-1 of the id's UTF-8 bytes, its first 8 bytes read as a
  // little-endian signed 64-bit integer.
  static int64_t hashDeviceID(const std::string& deviceID);

  // A new pseudonymous sender id (an upper-case UUID), stored at once.
  void resetPseudonymousID();
  std::string pseudonymousID() const;

  // Application ids are hexadecimal texts: leading white space, an optional
  // "0x", then hexadecimal digits, saturating at 0xFFFFFFFF, read as a
  // signed 32-bit value; 0 when there is no digit.
  static int32_t encodeApplicationID(const std::string& applicationID);
  static usage_log::DeviceConnectionErrorCode translateDeviceConnectionError(int64_t error);
  static usage_log::ApplicationConnectionFailedReason translateApplicationConnectionError(
      int64_t error);

  // Wraps the event with `action` and hands it to the record-file logger.
  void logEvent(const usage_log::LyraSdkEvent& event, usage_log::EventAction action);

  const std::shared_ptr<LYRVellmarkLogger>& vellmarkLogger() const { return vellmark_logger_; }

  void logDeviceDiscovered(int64_t hashedDeviceID);

  void logFilterConnectingToDevice(int64_t hashedDeviceID, uint32_t sessionID);
  void logFilterConnectionFailedToDevice(int64_t hashedDeviceID, uint32_t sessionID,
                                         int64_t error);
  void logFilterConnectedToDevice(int64_t hashedDeviceID, uint32_t sessionID);
  void logFilterRequestedAppAvailabilityForDevice(int64_t hashedDeviceID, uint32_t sessionID);
  void logFilterReceivedAppAvailabilityForDevice(int64_t hashedDeviceID, uint32_t sessionID);
  void logFilterRequestedStatusForDevice(int64_t hashedDeviceID, uint32_t sessionID);
  void logFilterReceivedStatusForDevice(int64_t hashedDeviceID, uint32_t sessionID);
  void logFilterFinishedForDevice(int64_t hashedDeviceID, uint32_t sessionID,
                                  const std::optional<std::vector<std::string>>& matchedApplicationIDs,
                                  const std::optional<std::vector<std::string>>& unmatchedApplicationIDs,
                                  const std::optional<std::vector<std::string>>& matchedNamespaces,
                                  const std::optional<std::vector<std::string>>& unmatchedNamespaces);
  void logFilterFailedForDevice(int64_t hashedDeviceID, uint32_t sessionID, int64_t error);

  void logDeviceControllerConnecting(int64_t hashedDeviceID, uint32_t sessionID);
  void logDeviceControllerConnectionFailedWithError(int64_t hashedDeviceID, uint32_t sessionID,
                                                    int64_t error);
  void logDeviceControllerDisconnectedWithError(int64_t hashedDeviceID, uint32_t sessionID,
                                                int64_t error, bool isExplicit);
  void logDeviceControllerConnected(int64_t hashedDeviceID, uint32_t sessionID);
  void logDeviceControllerLaunchingApplication(int64_t hashedDeviceID, uint32_t sessionID,
                                               const std::string& applicationID,
                                               bool relaunchIfRunning);
  void logDeviceControllerJoiningApplication(int64_t hashedDeviceID, uint32_t sessionID,
                                             const std::string& applicationID,
                                             bool existingSession);
  void logDeviceControllerApplicationConnectionFailedWithError(int64_t hashedDeviceID,
                                                               uint32_t sessionID,
                                                               const std::string& applicationID,
                                                               int64_t error);
  void logDeviceControllerApplicationConnected(int64_t hashedDeviceID, uint32_t sessionID,
                                               const std::string& applicationID);
  void logDeviceControllerApplicationDisconnectedWithError(int64_t hashedDeviceID,
                                                           uint32_t sessionID,
                                                           const std::string& applicationID,
                                                           int64_t error);

  // How many recording calls got past the switch (tests).
  uint64_t recordedEventsForTesting() const { return recorded_; }

 private:
  LYREventLogger(std::shared_ptr<LYRVellmarkLogger> vellmarkLogger, std::string defaultsSuite);
  // The switch every recording method checks first.
  bool shouldRecord();
  // The event of a filter step (action 10 to 19): session type 3 and a
  // device filter over the discovery protocol.
  static usage_log::LyraSdkEvent filterEvent(int64_t hashedDeviceID, uint32_t sessionID);
  // The same with the translated error (actions 11 and 19).
  static usage_log::LyraSdkEvent filterEvent(int64_t hashedDeviceID, uint32_t sessionID,
                                             int64_t error);
  // An application step that failed or ended (actions 41 and 43).
  static usage_log::LyraSdkEvent applicationErrorEvent(int64_t hashedDeviceID, uint32_t sessionID,
                                                       int64_t error);
  static usage_log::LyraSdkEvent controllerEvent(int64_t hashedDeviceID, uint32_t sessionID,
                                                 usage_log::SessionIdType type);

  std::shared_ptr<LYRVellmarkLogger> vellmark_logger_;
  const std::string defaults_suite_;
  mutable std::mutex id_mutex_;
  std::string pseudonymous_id_;  // guarded by id_mutex_
  uint64_t recorded_ = 0;
};
