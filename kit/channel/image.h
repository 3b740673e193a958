#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/channel/json_utils.h"

// An image reference: a URL and the image's size. Copyable value.
class LYRImage {
 public:
  // `URL` may not be empty ("url cannot be null"); width and height may not
  // be negative ("width and height must be non-negative"): LYRAssertionError.
  LYRImage(std::string URL, int64_t width, int64_t height);

  // From {"url": text, "width": n, "height": n}. nullopt (with a log line)
  // when `json` is not an object or "url" is missing or not a valid URL;
  // a missing or non-number width or height reads as 0, a negative one too.
  static std::optional<LYRImage> createWithJSONObject(const LYRJSONValue& json);

  const std::string& URL() const { return url_; }
  int64_t width() const { return width_; }
  int64_t height() const { return height_; }

  LYRJSONValue JSONObject() const;

  bool operator==(const LYRImage&) const = default;

 private:
  std::string url_;
  int64_t width_;
  int64_t height_;
};
