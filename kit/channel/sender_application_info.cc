/*
 * Reads a sender application from JSON: a wrong shape or platform ends the parse, while a bad URL
 * costs only that field.
 */
#include "kit/channel/sender_application_info.h"

#include "kit/channel/additions.h"
#include "kit/base/logger.h"
#include "platform/foundation/url.h"

std::optional<LYRSenderApplicationInfo> LYRSenderApplicationInfo::createWithJSONObject(
    const LYRJSONValue& json) {
  if (!json.is_object()) {
    LYR_LOG("Invalid JSON object: %s", json.dump().c_str());
    return std::nullopt;
  }
  int64_t platform = lyr_integerForKey(json, "platform");
  if (platform < 0 || platform > 3) {
    LYR_LOG("Invalid platform: %ld", static_cast<long>(platform));
    return std::nullopt;
  }
  auto url = lyr_stringForKey(json, "url");
  // A missing url skips the check and stays absent.
  if (url && !platform::IsValidURL(*url)) url.reset();
  return LYRSenderApplicationInfo(platform, lyr_stringForKey(json, "package"), url);
}
