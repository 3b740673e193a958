/*
 * Implements the record of one receiver: two kinds of comparison, copying into a new or an
 * existing record, and a JSON archive with its reader. Copying, archiving and comparing each list
 * the fields by hand, so a new field has to be added to every one of them. The archive's writer
 * and reader must also agree on the key names.
 */
#include "kit/channel/device.h"

#include <cstdio>
#include <functional>

#include "kit/channel/additions.h"
#include "kit/channel/equality.h"

// copy() and createWithCoder() also start here and then fill in the rest; until then the optional
// texts are absent and the numbers 0.
std::shared_ptr<LYRDevice> LYRDevice::create(std::string ipAddress, uint32_t servicePort) {
  return std::shared_ptr<LYRDevice>(new LYRDevice(std::move(ipAddress), servicePort));
}

bool LYRDevice::isSameDeviceAs(const LYRDevice& other) const {
  // Once this id is known to be present, comparing the optionals also rejects an absent one on the
  // other side. The friendly name and status play no part: a renamed receiver is still the same
  // device, while isEqual reports a difference.
  return device_id_ && device_id_ == other.device_id_ && !ip_address_.empty() &&
         ip_address_ == other.ip_address_ && service_port_ == other.service_port_ &&
         LYRStringsEqual(device_version_, other.device_version_);
}

bool LYRDevice::isEqual(const LYRDevice& other) const {
  return ip_address_ == other.ip_address_ && service_port_ == other.service_port_ &&
         LYRStringsEqual(device_id_, other.device_id_) &&
         LYRStringsEqual(friendly_name_, other.friendly_name_) &&
         LYRStringsEqual(manufacturer_, other.manufacturer_) &&
         LYRStringsEqual(model_name_, other.model_name_) &&
         capabilities_ == other.capabilities_ && status_ == other.status_ &&
         LYRStringsEqual(status_text_, other.status_text_) &&
         LYRStringsEqual(device_version_, other.device_version_);
}

// Uses only two fields that isEqual also compares, so a change of status leaves the hash as it
// was. Setting the address or friendly name, also through copyFrom, changes it, so neither may
// change while the record is a key in a hashed container.
size_t LYRDevice::hash() const {
  std::hash<std::string> h;
  return h(ip_address_) ^ (friendly_name_ ? h(*friendly_name_) : 0);
}

// The result shares nothing with this record through these fields; later changes to one do not
// show in the other.
std::shared_ptr<LYRDevice> LYRDevice::copy() const {
  auto device = create(ip_address_, service_port_);
  device->device_id_ = device_id_;
  device->friendly_name_ = friendly_name_;
  device->manufacturer_ = manufacturer_;
  device->model_name_ = model_name_;
  device->icons_ = icons_;
  device->status_text_ = status_text_;
  device->device_version_ = device_version_;
  device->capabilities_ = capabilities_;
  device->status_ = status_;
  return device;
}

void LYRDevice::copyFrom(const LYRDevice& other) {
  // Copying a record onto itself would change nothing, so the work is skipped.
  if (&other == this) return;
  setDeviceID(other.device_id_);
  setIpAddress(other.ip_address_);
  setServicePort(other.service_port_);
  setFriendlyName(other.friendly_name_);
  setManufacturer(other.manufacturer_);
  setModelName(other.model_name_);
  setIcons(other.icons_);
  setCapabilities(other.capabilities_);
  setStatus(other.status_);
  setStatusText(other.status_text_);
  setDeviceVersion(other.device_version_);
}

std::string LYRDevice::description() const {
  // A 64-bit address printed as 0x and 16 digits takes 18 characters plus the terminator, and
  // snprintf would cut off anything longer than the array.
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<" + std::string(address) + ":LYRDevice> " + friendly_name_.value_or("(null)") + " (" +
         device_id_.value_or("(null)") + ")";
}

void LYRDevice::encodeWithCoder(LYRJSONValue& coder) const {
  // Whatever the caller had in `coder` is replaced, not added to.
  coder = LYRJSONValue::object();
  lyr_setStringValue(coder, ip_address_, "ip_address");
  lyr_setIntegerValue(coder, service_port_, "service_port");
  lyr_setStringValue(coder, device_id_, "device_id");
  lyr_setStringValue(coder, friendly_name_, "friendly_name");
  lyr_setStringValue(coder, manufacturer_, "manufacturer");
  lyr_setStringValue(coder, model_name_, "model_name");
  // Unlike absent texts, an empty icon list is still written, as an empty array.
  LYRJSONValue icons = LYRJSONValue::array();
  for (const LYRImage& icon : icons_) icons.push_back(icon.JSONObject());
  coder["icons"] = icons;
  lyr_setIntegerValue(coder, capabilities_, "capabilities");
  lyr_setIntegerValue(coder, status_, "status");
  // This key is spelled differently from its neighbours; the reader looks up the same spelling, so
  // both must change together.
  lyr_setStringValue(coder, status_text_, "statusText");
  lyr_setStringValue(coder, device_version_, "device_version");
}

std::shared_ptr<LYRDevice> LYRDevice::createWithCoder(const LYRJSONValue& coder) {
  if (!coder.is_object()) return nullptr;
  // A missing address becomes an empty string, and a record with an empty address never counts as
  // the same device as another.
  auto device = create(lyr_stringForKey(coder, "ip_address").value_or(""),
                       static_cast<uint32_t>(lyr_uintegerForKey(coder, "service_port")));
  device->device_id_ = lyr_stringForKey(coder, "device_id");
  device->friendly_name_ = lyr_stringForKey(coder, "friendly_name");
  device->manufacturer_ = lyr_stringForKey(coder, "manufacturer");
  device->model_name_ = lyr_stringForKey(coder, "model_name");
  // Without an icon array the pointer is null and the list stays empty.
  if (const LYRJSONValue* icons = lyr_arrayForKey(coder, "icons")) {
    for (const LYRJSONValue& icon : *icons) {
      // An entry that yields no image is skipped and the others are kept in order, so the list may
      // be shorter than the array.
      if (auto image = LYRImage::createWithJSONObject(icon)) device->icons_.push_back(*image);
    }
  }
  device->capabilities_ = lyr_integerForKey(coder, "capabilities");
  device->status_ = lyr_integerForKey(coder, "status");
  device->status_text_ = lyr_stringForKey(coder, "statusText");
  device->device_version_ = lyr_stringForKey(coder, "device_version");
  return device;
}
