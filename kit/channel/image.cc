/*
 * Builds image references in two ways: the constructor refuses bad arguments, while the JSON
 * reader logs and returns nothing for a bad URL and tolerates bad sizes. What JSONObject() writes
 * uses the keys the reader expects.
 */
#include "kit/channel/image.h"

#include <algorithm>

#include "kit/channel/additions.h"
#include "kit/base/assertion.h"
#include "kit/base/logger.h"
#include "platform/foundation/url.h"

LYRImage::LYRImage(std::string URL, int64_t width, int64_t height)
    : url_(std::move(URL)), width_(width), height_(height) {
  // Tests the member, since the parameter has already been moved from.
  if (url_.empty()) LYRAssertionFailure("url cannot be null");
  if (width_ < 0 || height_ < 0) LYRAssertionFailure("width and height must be non-negative");
}

std::optional<LYRImage> LYRImage::createWithJSONObject(const LYRJSONValue& json) {
  if (!json.is_object()) {
    LYR_LOG("Invalid JSON object: %s", json.dump().c_str());
    return std::nullopt;
  }
  auto url = lyr_stringForKey(json, "url");
  if (!url || !platform::IsValidURL(*url)) {
    LYR_LOG("Invalid JSON object; URL not present or invalid: %s", json.dump().c_str());
    return std::nullopt;
  }
  // A receiver's negative size is not a reason to drop its image: read it as
  // unknown (0) rather than failing the size rule.
  int64_t width = std::max<int64_t>(0, lyr_integerForKey(json, "width"));
  // A height of 32.9 reads as 32 and -4 as 0, so the constructor's size rule cannot fail below.
  int64_t height = std::max<int64_t>(0, lyr_integerForKey(json, "height"));
  return LYRImage(*url, width, height);
}

LYRJSONValue LYRImage::JSONObject() const {
  return LYRJSONValue{{"url", url_}, {"width", width_}, {"height", height_}};
}
