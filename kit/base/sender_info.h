#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The sender's description, sent in CONNECT and read by the usage logger.
// Copyable value; every field settable. The user-agent text is made once at
// creation and not recomputed when the other fields change.
class LYRSenderInfo {
 public:
  static constexpr const char* kSDKVersion = "2.7.1";
  static constexpr int64_t kSDKPlatform = 2;

  // SDK version and platform as above; system name, version and model of
  // this machine (each absent when unknown).
  LYRSenderInfo();

  const std::string& sdkVersion() const { return sdk_version_; }
  void setSdkVersion(std::string v) { sdk_version_ = std::move(v); }
  int64_t sdkPlatform() const { return sdk_platform_; }
  void setSdkPlatform(int64_t v) { sdk_platform_ = v; }
  const std::optional<std::string>& systemName() const { return system_name_; }
  void setSystemName(std::optional<std::string> v) { system_name_ = std::move(v); }
  const std::optional<std::string>& systemVersion() const { return system_version_; }
  void setSystemVersion(std::optional<std::string> v) { system_version_ = std::move(v); }
  const std::optional<std::string>& deviceModel() const { return device_model_; }
  void setDeviceModel(std::optional<std::string> v) { device_model_ = std::move(v); }
  // "iOS LyraSDK,<sdk version>,<model>,<system name>,<system version>", an
  // unknown part written "(null)".
  const std::string& userAgentString() const { return user_agent_string_; }
  void setUserAgentString(std::string v) { user_agent_string_ = std::move(v); }

 private:
  std::string sdk_version_;
  int64_t sdk_platform_;
  std::optional<std::string> system_name_;
  std::optional<std::string> system_version_;
  std::optional<std::string> device_model_;
  std::string user_agent_string_;
};
