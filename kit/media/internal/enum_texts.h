#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kit/channel/json_utils.h"
#include "platform/foundation/json.h"

// The texts that stand for the media records' enumerations on the wire, and
// small helpers the records share. Stateless; any thread.
namespace lyr_media_internal {

struct EnumText {
  int64_t value;
  const char* text;
};

// The value of `text` in `table`, or nullopt when the text is absent or
// not listed (each caller says what an unlisted text reads as).
template <size_t N>
std::optional<int64_t> ValueForText(const EnumText (&table)[N],
                                    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  for (const EnumText& row : table) {
    if (*text == row.text) return row.value;
  }
  return std::nullopt;
}

// The text of `value`, or nullptr when the value has none.
template <size_t N>
const char* TextForValue(const EnumText (&table)[N], int64_t value) {
  for (const EnumText& row : table) {
    if (row.value == value) return row.text;
  }
  return nullptr;
}

// Custom data and other free-form JSON: both absent, or both present and
// deeply equal (numbers and booleans by value).
inline bool JSONValuesEqual(const std::optional<LYRJSONValue>& a,
                            const std::optional<LYRJSONValue>& b) {
  if (!a || !b) return !a && !b;
  return platform::JSONEquals(*a, *b);
}

// The value under `key` when the key is present (whatever its kind).
inline std::optional<LYRJSONValue> AnyValueForKey(const LYRJSONValue& dict,
                                                  const std::string& key) {
  if (!dict.is_object()) return std::nullopt;
  auto it = dict.find(key);
  if (it == dict.end()) return std::nullopt;
  return *it;
}

// An array of numbers from a JSON array: its number elements, in order.
std::optional<LYRJSONValue> NumberArray(const LYRJSONValue* array);

// The hash combination the records use: start at 17, multiply by 31 and add
// each field's hash.
inline size_t HashCombine(size_t seed, size_t value) { return seed * 31 + value; }
size_t HashJSON(const std::optional<LYRJSONValue>& value);

}  // namespace lyr_media_internal
