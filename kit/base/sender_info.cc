/*
 * Builds a sender description from the SDK constants and the current device, then joins those same
 * values into the user-agent text.
 */
#include "kit/base/sender_info.h"

#include "platform/foundation/device_info.h"

LYRSenderInfo::LYRSenderInfo() : sdk_version_(kSDKVersion), sdk_platform_(kSDKPlatform) {
  platform::DeviceInfo info = platform::DeviceInfo::Current();
  system_name_ = info.systemName;
  system_version_ = info.systemVersion;
  device_model_ = info.model;
  // Needs the fields above filled first; an unknown model gives "iOS LyraSDK,2.7.1,(null),...".
  user_agent_string_ = "iOS LyraSDK," + sdk_version_ + "," + device_model_.value_or("(null)") +
                       "," + system_name_.value_or("(null)") + "," +
                       system_version_.value_or("(null)");
}
