#pragma once

#include <memory>
#include <string>

#include "kit/channel/cast_channel.h"
#include "kit/channel/json_utils.h"
#include "kit/base/sender_info.h"

// Opens and closes the sender's virtual connection to a receiver endpoint
// ("receiver-0" or an application's transport id). An internal channel of
// the device manager; main thread.
class LYRConnectionControlChannel : public LYRCastChannel {
 public:
  static constexpr const char* kNamespace = "urn:x-cast:com.skylet.cast.tp.connection";

  // The client package name is the host program's identifier, sent as the
  // CONNECT's origin.
  static std::shared_ptr<LYRConnectionControlChannel> create(std::string clientPackageName);

  // CONNECT (origin, user agent, sender description) to the endpoint;
  // whether it was queued.
  bool connectToDestinationID(const std::string& destinationID);
  // CLOSE to the endpoint; whether it was queued.
  bool disconnectFromDestinationID(const std::string& destinationID);

  std::string buildUserAgentString() const { return sender_info_.userAgentString(); }
  LYRSenderInfo& senderInfo() { return sender_info_; }

  // The CONNECT payload as sent.
  LYRJSONValue connectMessage() const;

 private:
  explicit LYRConnectionControlChannel(std::string clientPackageName);

  const std::string client_package_name_;
  LYRSenderInfo sender_info_;
};
