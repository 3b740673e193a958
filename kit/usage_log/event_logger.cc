#include "kit/usage_log/event_logger.h"

#include <stdexcept>

#include "kit/usage_log/cast_context.h"
#include "platform/foundation/uuid.h"
#include "platform/security/sha1.h"

LYREventLogger& LYREventLogger::sharedInstance() {
  static LYREventLogger* instance = new LYREventLogger();
  return *instance;
}

LYREventLogger::LYREventLogger() { resetPseudonymousID(); }

void LYREventLogger::resetPseudonymousID() {
  pseudonymous_id_ = platform::UUID::Random().ToString();
}

int64_t LYREventLogger::hashDeviceID(const std::string& deviceID) {
  auto digest =
      platform::SHA1(reinterpret_cast<const uint8_t*>(deviceID.data()), deviceID.size());
  if (!digest) throw std::logic_error("SHA-1 failed");
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | (*digest)[static_cast<size_t>(i)];
  return static_cast<int64_t>(value);
}

bool LYREventLogger::shouldRecord() {
  if (!LYRCastContext::sharedInstance().analyticsLoggingEnabled()) return false;
  ++recorded_;
  return true;
}

// The records themselves come with the usage-log files; until then a call
// past the switch only counts.
void LYREventLogger::logDeviceDiscovered(int64_t) { shouldRecord(); }
void LYREventLogger::logFilterConnectingToDevice(int64_t, uint32_t) { shouldRecord(); }
void LYREventLogger::logFilterConnectionFailedToDevice(int64_t, uint32_t, int64_t) {
  shouldRecord();
}
void LYREventLogger::logFilterConnectedToDevice(int64_t, uint32_t) { shouldRecord(); }
void LYREventLogger::logFilterRequestedAppAvailabilityForDevice(int64_t, uint32_t) {
  shouldRecord();
}
void LYREventLogger::logFilterReceivedAppAvailabilityForDevice(int64_t, uint32_t) {
  shouldRecord();
}
void LYREventLogger::logFilterRequestedStatusForDevice(int64_t, uint32_t) { shouldRecord(); }
void LYREventLogger::logFilterReceivedStatusForDevice(int64_t, uint32_t) { shouldRecord(); }
void LYREventLogger::logFilterFinishedForDevice(int64_t, uint32_t,
                                                const std::optional<std::vector<std::string>>&,
                                                const std::optional<std::vector<std::string>>&,
                                                const std::optional<std::vector<std::string>>&,
                                                const std::optional<std::vector<std::string>>&) {
  shouldRecord();
}
void LYREventLogger::logFilterFailedForDevice(int64_t, uint32_t, int64_t) { shouldRecord(); }
void LYREventLogger::logDeviceControllerConnecting(int64_t, uint32_t) { shouldRecord(); }
void LYREventLogger::logDeviceControllerConnectionFailedWithError(int64_t, uint32_t, int64_t) {
  shouldRecord();
}
void LYREventLogger::logDeviceControllerDisconnectedWithError(int64_t, uint32_t, int64_t, bool) {
  shouldRecord();
}
void LYREventLogger::logDeviceControllerConnected(int64_t, uint32_t) { shouldRecord(); }
void LYREventLogger::logDeviceControllerLaunchingApplication(int64_t, uint32_t,
                                                             const std::string&, bool) {
  shouldRecord();
}
void LYREventLogger::logDeviceControllerJoiningApplication(int64_t, uint32_t, const std::string&,
                                                           bool) {
  shouldRecord();
}
void LYREventLogger::logDeviceControllerApplicationConnectionFailedWithError(int64_t, uint32_t,
                                                                             const std::string&,
                                                                             int64_t) {
  shouldRecord();
}
void LYREventLogger::logDeviceControllerApplicationConnected(int64_t, uint32_t,
                                                             const std::string&) {
  shouldRecord();
}
void LYREventLogger::logDeviceControllerApplicationDisconnectedWithError(int64_t, uint32_t,
                                                                         const std::string&,
                                                                         int64_t) {
  shouldRecord();
}
