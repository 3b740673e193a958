/*
 * Builds the JSON messages that open and close a virtual connection and sends them as text through
 * the base channel. The opening message is put together afresh on each call from the package name
 * and the current sender info, so changes to that info show up in the next connect.
 */
#include "kit/channel/connection_control_channel.h"

#include "kit/channel/additions.h"

std::shared_ptr<LYRConnectionControlChannel> LYRConnectionControlChannel::create(
    std::string clientPackageName) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<LYRConnectionControlChannel>(
      new LYRConnectionControlChannel(std::move(clientPackageName)));
}

LYRConnectionControlChannel::LYRConnectionControlChannel(std::string clientPackageName)
    : LYRCastChannel(kNamespace), client_package_name_(std::move(clientPackageName)) {}

LYRJSONValue LYRConnectionControlChannel::connectMessage() const {
  LYRJSONValue sender = LYRJSONValue::object();
  lyr_setIntegerValue(sender, 1, "sdkType");
  lyr_setStringValue(sender, sender_info_.sdkVersion(), "version");
  // Platform 2 is sent as it is and any other value becomes 4, so 7 and 0 both go out as 4.
  lyr_setIntegerValue(sender, sender_info_.sdkPlatform() == 2 ? 2 : 4, "platform");
  lyr_setStringValue(sender, sender_info_.systemVersion(), "systemVersion");
  lyr_setIntegerValue(sender, 1, "connectionType");
  lyr_setStringValue(sender, sender_info_.deviceModel(), "model");
  return LYRJSONValue{{"type", "CONNECT"},
                      {"origin", {{"package", client_package_name_}}},
                      {"userAgent", sender_info_.userAgentString()},
                      {"senderInfo", sender}};
}

bool LYRConnectionControlChannel::connectToDestinationID(const std::string& destinationID) {
  auto text = LYRJSONUtils::writeJSON(connectMessage());
  // If the message cannot be written as JSON, for example because a text is not valid UTF-8,
  // nothing is sent and the result is false.
  return text && sendTextMessage(*text, destinationID);
}

bool LYRConnectionControlChannel::disconnectFromDestinationID(const std::string& destinationID) {
  return sendTextMessage(R"({"type":"CLOSE"})", destinationID);
}
