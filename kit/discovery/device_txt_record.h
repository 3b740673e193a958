#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kit/channel/device.h"

// Turns a resolved receiver's TXT record into an LYRDevice. The bytes come
// from the network and are untrusted: a record without the required keys
// yields no device and a reason; every other oddity (a value that is not
// UTF-8, a number that is not one, an icon path that is no URL) reads as the
// key being absent or gives its documented default. Never throws. Stateless.
class LYRDeviceTXTRecord {
 public:
  struct Result {
    // nullptr when "id" or "ve" is missing.
    std::shared_ptr<LYRDevice> device;
    // Why there is no device ("missing id", "missing ve").
    std::string skipReason;
    // "ve" read as an integer is greater than 3: the receiver answers
    // subtype queries and advertises its status text itself.
    bool supportsSubtypeQueries = false;
  };

  // The receiver at `ipAddress` (dotted IPv4) and `port`, found under the
  // DNS-SD instance name `instanceName` (its name when "fn" is missing).
  static Result parse(const std::string& instanceName, const std::string& ipAddress,
                      uint32_t port, std::span<const uint8_t> txtWire);

  // The value as the platform's string-to-integer reading takes it: leading
  // white space, an optional sign and decimal digits, stopping at the first
  // other character; 0 when there are no digits; saturating at the range.
  static int64_t integerValue(const std::string& text);
  // Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
  static bool isValidUTF8(std::span<const uint8_t> bytes);
  // The icon URL for an "ic" value: a path beginning with "/" is served by
  // the receiver on port 8008; "http://" and "https://" URLs are taken as
  // they are; anything else (logged "Invalid icon path") gives none.
  static std::optional<std::string> iconURL(const std::string& ipAddress, const std::string& value);
};
