#include "kit/media/internal/enum_texts.h"

#include <functional>

namespace lyr_media_internal {

std::optional<LYRJSONValue> NumberArray(const LYRJSONValue* array) {
  if (!array || !array->is_array()) return std::nullopt;
  LYRJSONValue numbers = LYRJSONValue::array();
  for (const LYRJSONValue& element : *array) {
    if (element.is_number()) numbers.push_back(element);
  }
  return numbers;
}

size_t HashJSON(const std::optional<LYRJSONValue>& value) {
  if (!value) return 0;
  // Consistent with JSONEquals: numbers and booleans hash by their double
  // value, texts by their text, containers only by their size (1 and 1.0
  // inside them are equal but are written differently).
  if (auto number = platform::JSONDouble(*value)) return std::hash<double>()(*number);
  if (value->is_string()) return std::hash<std::string>()(value->get<std::string>());
  return value->size();
}

}  // namespace lyr_media_internal
