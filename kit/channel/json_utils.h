#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/json.h"

using LYRJSONValue = platform::JSONValue;

// Reading and writing the JSON payloads of the cast channel. Stateless;
// any thread.
class LYRJSONUtils {
 public:
  // The value of a UTF-8 text whose top level is an object or an array;
  // nullopt on any error (with the reader's reason in `error` when given).
  static std::optional<LYRJSONValue> parseJSON(std::string_view text);
  static std::optional<LYRJSONValue> parseJSON(std::string_view text, std::string* error);

  // Compact text without whitespace; nullopt when the value cannot be written
  // (a non-finite number, a text that is not UTF-8).
  static std::optional<std::string> writeJSON(const LYRJSONValue& value);

  // Both absent: true. One absent: false. Both objects or both arrays: deep
  // equality, numbers and booleans compared by value. Anything else: false.
  static bool isJSONObjectEquivalentTo(const std::optional<LYRJSONValue>& a,
                                       const std::optional<LYRJSONValue>& b);
  // As above after parsing both texts (a text that does not parse compares
  // as a non-container, so it is never equivalent to anything).
  static bool isJSONStringEquivalentTo(const std::optional<std::string>& a,
                                       const std::optional<std::string>& b);
};
