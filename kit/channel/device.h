#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/image.h"
#include "kit/channel/json_utils.h"

// One cast receiver on the local network: where to reach it, who it is, what
// it can do and what it shows. A plain record on the main thread, no I/O.
// Shared by reference: the scanner hands the same instance to its listeners
// and updates it in place with copyFrom, so holders see the new values.
class LYRDevice {
 public:
  // The bit of `capabilities` that device authentication checks.
  static constexpr int64_t kCapabilityVideoOut = 1;

  static std::shared_ptr<LYRDevice> create(std::string ipAddress, uint32_t servicePort);
  // From a keyed archive written by encodeWithCoder; nullptr when `coder`
  // is not an object. Missing or mistyped keys read as empty.
  static std::shared_ptr<LYRDevice> createWithCoder(const LYRJSONValue& coder);

  LYRDevice(const LYRDevice&) = delete;
  LYRDevice& operator=(const LYRDevice&) = delete;

  const std::string& ipAddress() const { return ip_address_; }
  void setIpAddress(std::string v) { ip_address_ = std::move(v); }
  uint32_t servicePort() const { return service_port_; }
  void setServicePort(uint32_t v) { service_port_ = v; }
  const std::optional<std::string>& deviceID() const { return device_id_; }
  void setDeviceID(std::optional<std::string> v) { device_id_ = std::move(v); }
  const std::optional<std::string>& friendlyName() const { return friendly_name_; }
  void setFriendlyName(std::optional<std::string> v) { friendly_name_ = std::move(v); }
  // No discovery path fills it; kept in copies, archives and equality.
  const std::optional<std::string>& manufacturer() const { return manufacturer_; }
  void setManufacturer(std::optional<std::string> v) { manufacturer_ = std::move(v); }
  const std::optional<std::string>& modelName() const { return model_name_; }
  void setModelName(std::optional<std::string> v) { model_name_ = std::move(v); }
  const std::vector<LYRImage>& icons() const { return icons_; }
  void setIcons(std::vector<LYRImage> v) { icons_ = std::move(v); }
  // 0 or 1 as advertised; -1 when unknown.
  int64_t status() const { return status_; }
  void setStatus(int64_t v) { status_ = v; }
  const std::optional<std::string>& statusText() const { return status_text_; }
  void setStatusText(std::optional<std::string> v) { status_text_ = std::move(v); }
  const std::optional<std::string>& deviceVersion() const { return device_version_; }
  void setDeviceVersion(std::optional<std::string> v) { device_version_ = std::move(v); }
  int64_t capabilities() const { return capabilities_; }
  void setCapabilities(int64_t v) { capabilities_ = v; }

  // Every bit of `mask` is set (a mask of 0 always is).
  bool hasCapabilities(int64_t mask) const { return (capabilities_ & mask) == mask; }

  // Whether a fresh resolution describes this same receiver: equal ids (an
  // absent id never matches), equal addresses (an empty one never matches),
  // equal ports and equal versions (two absent versions are equal).
  bool isSameDeviceAs(const LYRDevice& other) const;

  // Every field except the icons.
  bool isEqual(const LYRDevice& other) const;
  bool operator==(const LYRDevice& other) const { return isEqual(other); }
  size_t hash() const;

  // A new record with the same values.
  std::shared_ptr<LYRDevice> copy() const;
  // Overwrites every field with the other's; this instance keeps its identity.
  void copyFrom(const LYRDevice& other);

  // "<address:LYRDevice> <friendly name> (<device id>)".
  std::string description() const;

  // A keyed archive of all eleven fields (keys "ip_address", "service_port",
  // "device_id", "friendly_name", "manufacturer", "model_name", "icons",
  // "capabilities", "status", "statusText", "device_version"); absent texts
  // are left out.
  void encodeWithCoder(LYRJSONValue& coder) const;

 private:
  LYRDevice(std::string ipAddress, uint32_t servicePort)
      : ip_address_(std::move(ipAddress)), service_port_(servicePort) {}

  std::string ip_address_;
  uint32_t service_port_;
  std::optional<std::string> device_id_;
  std::optional<std::string> friendly_name_;
  std::optional<std::string> manufacturer_;
  std::optional<std::string> model_name_;
  std::vector<LYRImage> icons_;
  int64_t capabilities_ = 0;
  int64_t status_ = 0;
  std::optional<std::string> status_text_;
  std::optional<std::string> device_version_;
};
