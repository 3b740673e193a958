/*
 * Wraps the platform's JSON reader and writer and adds an equivalence test for objects and arrays,
 * which the text version reuses after parsing.
 */
#include "kit/channel/json_utils.h"

std::optional<LYRJSONValue> LYRJSONUtils::parseJSON(std::string_view text) {
  return platform::ParseJSON(text);
}

std::optional<LYRJSONValue> LYRJSONUtils::parseJSON(std::string_view text, std::string* error) {
  return platform::ParseJSON(text, error);
}

std::optional<std::string> LYRJSONUtils::writeJSON(const LYRJSONValue& value) {
  return platform::WriteJSON(value);
}

bool LYRJSONUtils::isJSONObjectEquivalentTo(const std::optional<LYRJSONValue>& a,
                                            const std::optional<LYRJSONValue>& b) {
  if (!a || !b) return !a && !b;
  bool both_objects = a->is_object() && b->is_object();
  bool both_arrays = a->is_array() && b->is_array();
  // Also rejects two equal scalars: 1 against 1 is false, as is {} against [].
  if (!both_objects && !both_arrays) return false;
  return platform::JSONEquals(*a, *b);
}

bool LYRJSONUtils::isJSONStringEquivalentTo(const std::optional<std::string>& a,
                                            const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  auto parsed_a = parseJSON(*a);
  auto parsed_b = parseJSON(*b);
  // Without this check two failed parses would both be absent, and the call below would report
  // them as equal: "{" against "{" must be false.
  if (!parsed_a || !parsed_b) return false;
  return isJSONObjectEquivalentTo(parsed_a, parsed_b);
}
