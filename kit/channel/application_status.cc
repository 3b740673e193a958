/*
 * Turns the first "applications" entry of a receiver status object into a value, and prints such a
 * value as one line of text. Later entries are ignored, and a missing "sessionId" leaves that
 * field absent rather than failing the whole parse.
 */
#include "kit/channel/application_status.h"

#include <cstdio>

#include "kit/channel/additions.h"

LYRApplicationStatus LYRApplicationStatus::createWithJSONObject(const LYRJSONValue& status) {
  LYRApplicationStatus out;
  const LYRJSONValue* applications = lyr_arrayForKey(status, "applications");
  // Set before the early return, so an empty array still counts as present: [] gives true with no
  // metadata.
  out.has_metadata_ = applications != nullptr;
  if (!applications || applications->empty() || !(*applications)[0].is_object()) return out;
  const LYRJSONValue& entry = (*applications)[0];
  out.metadata_ = LYRApplicationMetadata::createWithJSONObject(entry);
  out.session_id_ = lyr_stringForKey(entry, "sessionId");
  out.transport_id_ = lyr_stringForKey(entry, "transportId", std::string());
  out.status_text_ = lyr_stringForKey(entry, "statusText");
  return out;
}

std::string LYRApplicationStatus::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<" + std::string(address) + ":LYRApplicationStatus> sessionID:" +
         session_id_.value_or("(null)") + ", transportID:" + transport_id_.value_or("(null)") +
         ", status:" + status_text_.value_or("(null)");
}
