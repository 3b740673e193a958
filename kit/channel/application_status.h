#pragma once

#include <optional>
#include <string>

#include "kit/channel/application_metadata.h"
#include "kit/channel/json_utils.h"

// The running receiver application from a RECEIVER_STATUS "status" object
// (its first "applications" entry). Copyable value.
class LYRApplicationStatus {
 public:
  LYRApplicationStatus() = default;
  LYRApplicationStatus(std::optional<LYRApplicationMetadata> metadata,
                       std::optional<std::string> sessionID, std::optional<std::string> transportID,
                       std::optional<std::string> statusText)
      : metadata_(std::move(metadata)),
        session_id_(std::move(sessionID)),
        transport_id_(std::move(transportID)),
        status_text_(std::move(statusText)) {}

  // With an absent or empty "applications" array, or a first entry that is
  // not an object, every field is absent. hasMetadata tells whether the
  // array was there at all.
  static LYRApplicationStatus createWithJSONObject(const LYRJSONValue& status);

  const std::optional<LYRApplicationMetadata>& metadata() const { return metadata_; }
  const std::optional<std::string>& sessionID() const { return session_id_; }
  // Empty text when the entry has none.
  const std::optional<std::string>& transportID() const { return transport_id_; }
  const std::optional<std::string>& statusText() const { return status_text_; }
  bool hasMetadata() const { return has_metadata_; }
  void setHasMetadata(bool hasMetadata) { has_metadata_ = hasMetadata; }

  // The four values; not hasMetadata.
  bool operator==(const LYRApplicationStatus& other) const {
    return metadata_ == other.metadata_ && session_id_ == other.session_id_ &&
           transport_id_ == other.transport_id_ && status_text_ == other.status_text_;
  }
  std::string description() const;

 private:
  std::optional<LYRApplicationMetadata> metadata_;
  std::optional<std::string> session_id_;
  std::optional<std::string> transport_id_;
  std::optional<std::string> status_text_;
  bool has_metadata_ = false;
};
