/*
 * Turns the receiver's status JSON into a value object, compares two such values and prints one
 * for logs. Missing or unusable parts keep defaults, so parsing yields a complete object whatever
 * the input.
 */
#include "kit/channel/receiver_status.h"

#include <cmath>
#include <cstdio>

#include "kit/channel/additions.h"
#include "kit/channel/equality.h"

LYRReceiverStatus LYRReceiverStatus::createWithJSONObject(const LYRJSONValue& status) {
  LYRReceiverStatus out;
  if (const LYRJSONValue* volume = lyr_dictionaryForKey(status, "volume")) {
    // Presence of the dictionary alone decides this, so {"volume":{}} has a volume, at level 0.
    out.has_volume_ = true;
    // Judged after narrowing: a level beyond float range is as unusable as
    // a non-finite one.
    const float level = static_cast<float>(lyr_doubleForKey(*volume, "level"));
    out.volume_ = std::isfinite(level) ? level : 0.0f;
    out.muted_ = lyr_boolForKey(*volume, "muted");
  }
  auto flag = [&status](const char* key) -> int64_t {
    // The object check comes first because `status` may be null, which has no keys to look up.
    if (!status.is_object() || !status.contains(key)) return -1;
    auto value = platform::JSONBool(status.at(key));
    return value ? (*value ? 1 : 0) : -1;
  };
  out.active_input_status_ = flag("isActiveInput");
  out.standby_status_ = flag("isStandBy");
  return out;
}

bool LYRReceiverStatus::operator==(const LYRReceiverStatus& other) const {
  // Volumes go through a tolerant comparison because they are floats; has_volume_ takes no part.
  return LYRDoublesEqual(volume_, other.volume_) && muted_ == other.muted_ &&
         active_input_status_ == other.active_input_status_ &&
         standby_status_ == other.standby_status_;
}

std::string LYRReceiverStatus::description() const {
  char text[160];
  std::snprintf(text, sizeof text,
                "<%p:LYRReceiverStatus> vol:%f, muted:%d, activeInputStatus:%d, standbyStatus:%d",
                static_cast<const void*>(this), static_cast<double>(volume_), muted_ ? 1 : 0,
                static_cast<int>(active_input_status_), static_cast<int>(standby_status_));
  return text;
}
