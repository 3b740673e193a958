#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/channel/json_utils.h"

// A sender application that goes with a receiver application (one
// "senderApps" entry). Copyable value.
class LYRSenderApplicationInfo {
 public:
  LYRSenderApplicationInfo(int64_t platform, std::optional<std::string> appIdentifier,
                           std::optional<std::string> launchURL)
      : platform_(platform),
        app_identifier_(std::move(appIdentifier)),
        launch_url_(std::move(launchURL)) {}

  // nullopt (with a log line) when `json` is not an object or its "platform"
  // is outside 0 to 3. A "url" that is not a valid URL reads as absent.
  static std::optional<LYRSenderApplicationInfo> createWithJSONObject(const LYRJSONValue& json);

  int64_t platform() const { return platform_; }
  const std::optional<std::string>& appIdentifier() const { return app_identifier_; }
  const std::optional<std::string>& launchURL() const { return launch_url_; }

  bool operator==(const LYRSenderApplicationInfo&) const = default;

 private:
  int64_t platform_;
  std::optional<std::string> app_identifier_;
  std::optional<std::string> launch_url_;
};
