#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit/channel/image.h"
#include "kit/channel/json_utils.h"
#include "kit/channel/sender_application_info.h"

// A receiver application as the receiver describes it (one "applications"
// entry). Copyable value.
class LYRApplicationMetadata {
 public:
  // The sender platform this sender describes itself as.
  static constexpr int64_t kSenderPlatform = 2;

  LYRApplicationMetadata(std::optional<std::string> applicationID,
                         std::optional<std::string> applicationName,
                         std::optional<std::vector<LYRImage>> images,
                         std::optional<std::vector<std::string>> namespaces,
                         std::optional<LYRSenderApplicationInfo> senderApplicationInfo);

  // nullopt when `json` is not an object. Entries of the wrong kind inside
  // "appImages", "namespaces" and "senderApps" are skipped.
  static std::optional<LYRApplicationMetadata> createWithJSONObject(const LYRJSONValue& json);

  const std::optional<std::string>& applicationID() const { return application_id_; }
  const std::optional<std::string>& applicationName() const { return application_name_; }
  // Present only when the receiver sent the array.
  const std::optional<std::vector<LYRImage>>& images() const { return images_; }
  const std::optional<std::vector<std::string>>& namespaces() const { return namespaces_; }
  const std::optional<LYRSenderApplicationInfo>& senderApplicationInfo() const {
    return sender_application_info_;
  }
  std::optional<std::string> senderAppIdentifier() const;
  std::optional<std::string> senderAppLaunchURL() const;

  bool operator==(const LYRApplicationMetadata&) const = default;
  // "<address:LYRApplicationMetadata> <name> (<id>)".
  std::string description() const;

 private:
  std::optional<std::string> application_id_;
  std::optional<std::string> application_name_;
  std::optional<std::vector<LYRImage>> images_;
  std::optional<std::vector<std::string>> namespaces_;
  std::optional<LYRSenderApplicationInfo> sender_application_info_;
};
