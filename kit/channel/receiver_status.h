#pragma once

#include <cstdint>
#include <string>

#include "kit/channel/json_utils.h"

// The receiver's own state from a RECEIVER_STATUS "status" object: volume,
// mute, input and standby. Copyable value.
class LYRReceiverStatus {
 public:
  LYRReceiverStatus() = default;
  LYRReceiverStatus(float volume, bool muted, bool hasVolume, int64_t activeInputStatus,
                    int64_t standbyStatus)
      : volume_(volume),
        muted_(muted),
        has_volume_(hasVolume),
        active_input_status_(activeInputStatus),
        standby_status_(standbyStatus) {}

  // Parts of the wrong kind read as absent; `status` itself may be null.
  static LYRReceiverStatus createWithJSONObject(const LYRJSONValue& status);

  float volume() const { return volume_; }
  bool muted() const { return muted_; }
  bool hasVolume() const { return has_volume_; }
  void setHasVolume(bool hasVolume) { has_volume_ = hasVolume; }
  // 0 or 1; -1 when unknown.
  int64_t activeInputStatus() const { return active_input_status_; }
  int64_t standbyStatus() const { return standby_status_; }

  // Volume (within 1e-7), mute, input and standby; not hasVolume.
  bool operator==(const LYRReceiverStatus& other) const;
  std::string description() const;

 private:
  float volume_ = 0;
  bool muted_ = false;
  bool has_volume_ = false;
  int64_t active_input_status_ = -1;
  int64_t standby_status_ = -1;
};
