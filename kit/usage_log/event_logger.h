#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The kit's usage-event recorder as its callers see it: the shared instance,
// the device-id hash and the recording methods. Every recording method
// returns at once, with no log line and no work, while
// LYRCastContext::analyticsLoggingEnabled() is off, which it always is in
// this system; what is recorded when it is on comes with the usage-log
// records and files. Hashed receiver ids come first, the caller's session
// number second; errors are kit error codes. Main thread for the recording
// methods; hashDeviceID and sharedInstance from any thread.
class LYREventLogger {
 public:
  static LYREventLogger& sharedInstance();

  LYREventLogger(const LYREventLogger&) = delete;
  LYREventLogger& operator=(const LYREventLogger&) = delete;

  // The SHA-1 of the id's UTF-8 bytes, its first 8 bytes read as a
  // little-endian signed 64-bit integer.
  static int64_t hashDeviceID(const std::string& deviceID);

  // A new pseudonymous sender id.
  void resetPseudonymousID();
  const std::string& pseudonymousID() const { return pseudonymous_id_; }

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
  LYREventLogger();
  // The switch every recording method checks first.
  bool shouldRecord();

  std::string pseudonymous_id_;
  uint64_t recorded_ = 0;
};
