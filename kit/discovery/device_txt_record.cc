/*
 * Turns the TXT record a receiver advertises over DNS-SD into a device object, or into a reason
 * for skipping it. Parsing splits the wire bytes into entries, reads each known key as text, and
 * stops early if the id or version is absent. The remaining keys are optional and fall back to a
 * default or are left unset. Numbers go through a lenient parser that cannot fail, and icon values
 * are expanded to full URLs before being checked. The functions keep no state between calls.
 */
#include "kit/discovery/device_txt_record.h"

#include <cctype>
#include <limits>
#include <map>
#include <vector>

#include "kit/channel/image.h"
#include "kit/base/logger.h"
#include "platform/dnssd/txt_record.h"
#include "platform/foundation/url.h"

namespace {

// Port of the receiver's HTTP server, which serves icons named by path.
constexpr unsigned kIconPort = 8008;

// A value that is not valid UTF-8 is treated exactly like a missing key, so a malformed id or ve
// makes parse skip the receiver, while a malformed fn falls back to the instance name.
std::optional<std::string> textValue(const platform::TxtRecord::Dictionary& entries,
                                     const char* key) {
  auto found = entries.find(key);
  if (found == entries.end()) return std::nullopt;
  if (!LYRDeviceTXTRecord::isValidUTF8(found->second)) return std::nullopt;
  return std::string(found->second.begin(), found->second.end());
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

// Reads leading whitespace, an optional sign and then digits, stopping at the first other
// character. Text without digits gives 0, "05" gives 5 and "7x" gives 7. Numbers out of range
// clamp to the nearest int64_t limit.
int64_t LYRDeviceTXTRecord::integerValue(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // Accumulated as a negative number, whose range is one larger.
  int64_t value = 0;
  const int64_t min = std::numeric_limits<int64_t>::min();
  bool saturated = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const int digit = text[at] - '0';
    if (saturated) continue;
    // Tests for overflow before multiplying, because signed overflow is undefined. Division
    // truncates toward zero, which makes the bound exact: with value at -922337203685477580, digit
    // 8 still fits and lands on the minimum, while digit 9 saturates.
    if (value < (min + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? min : std::numeric_limits<int64_t>::max();
  if (negative) return value;
  // The minimum has no positive counterpart, so negating it would overflow; 9223372036854775808
  // therefore clamps to the maximum.
  return value == min ? std::numeric_limits<int64_t>::max() : -value;
}

bool LYRDeviceTXTRecord::isValidUTF8(std::span<const uint8_t> bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const uint8_t lead = bytes[at];
    if (lead < 0x80) {
      ++at;
      continue;
    }
    size_t length;
    uint32_t point;
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms of ASCII, so the range begins at
    // 0xC2 and two-byte sequences need no later check.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    // Subtracting from the size keeps the comparison free of overflow and ensures the loop below
    // never reads past the end of a truncated sequence.
    if (length > bytes.size() - at) return false;
    for (size_t i = 1; i < length; ++i) {
      const uint8_t next = bytes[at + i];
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Rejects overlong forms and UTF-16 surrogates: E0 80 80 decodes to 0, which is below 0x800.
    if (length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) return false;
    // The upper bound matters for lead byte 0xF4, where F4 90 80 80 would decode to 0x110000.
    if (length == 4 && (point < 0x10000 || point > 0x10FFFF)) return false;
    at += length;
  }
  return true;
}

std::optional<std::string> LYRDeviceTXTRecord::iconURL(const std::string& ipAddress,
                                                       const std::string& value) {
  if (startsWith(value, "/")) {
    return "http://" + ipAddress + ":" + std::to_string(kIconPort) + value;
  }
  if (startsWith(value, "http://") || startsWith(value, "https://")) return value;
  LYR_LOG("Invalid icon path: %s", value.c_str());
  return std::nullopt;
}

LYRDeviceTXTRecord::Result LYRDeviceTXTRecord::parse(const std::string& instanceName,
                                                     const std::string& ipAddress, uint32_t port,
                                                     std::span<const uint8_t> txtWire) {
  Result result;
  const platform::TxtRecord::Dictionary entries = platform::TxtRecord::parse(txtWire);
  const std::optional<std::string> version = textValue(entries, "ve");
  const std::optional<std::string> id = textValue(entries, "id");
  const std::optional<std::string> name = textValue(entries, "fn");
  const std::optional<std::string> icon = textValue(entries, "ic");
  const std::optional<std::string> capabilities = textValue(entries, "ca");
  const std::optional<std::string> status = textValue(entries, "st");
  const std::optional<std::string> model = textValue(entries, "md");
  const std::optional<std::string> statusText = textValue(entries, "rs");
  // The id is tested first, so a record lacking both keys reports "missing id". On either early
  // return the result holds a skip reason and its device has not been set.
  if (!id) {
    result.skipReason = "missing id";
    return result;
  }
  if (!version) {
    result.skipReason = "missing ve";
    return result;
  }

  auto device = LYRDevice::create(ipAddress, port);
  device->setDeviceID(id);
  device->setFriendlyName(name ? name : std::optional<std::string>(instanceName));
  device->setServicePort(port);
  device->setModelName(model);
  device->setDeviceVersion(version);
  device->setStatusText(statusText);

  if (icon) {
    if (auto url = iconURL(ipAddress, *icon); url && platform::IsValidURL(*url)) {
      std::vector<LYRImage> icons = device->icons();
      bool present = false;
      for (const LYRImage& existing : icons) present = present || existing.URL() == *url;
      if (!present) icons.emplace_back(*url, 0, 0);
      device->setIcons(std::move(icons));
    }
  }

  if (capabilities) device->setCapabilities(integerValue(*capabilities));
  // Stays -1 when st is absent or is neither 0 nor 1; "st=2" and "st=-1" both end up here.
  int64_t statusValue = -1;
  if (status) {
    // Compared as an unsigned number: negative values are out of range.
    const uint64_t advertised = static_cast<uint64_t>(integerValue(*status));
    if (advertised == 0 || advertised == 1) statusValue = static_cast<int64_t>(advertised);
  }
  device->setStatus(statusValue);

  // Compared as a number, so "05" counts as 5 and passes, while a version without leading digits
  // reads as 0 and does not.
  result.supportsSubtypeQueries = integerValue(*version) > 3;
  result.device = std::move(device);
  return result;
}
