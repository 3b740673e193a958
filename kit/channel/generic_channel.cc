#include "kit/channel/generic_channel.h"

std::shared_ptr<LYRGenericChannel> LYRGenericChannel::create(const std::string& protocolNamespace) {
  return std::shared_ptr<LYRGenericChannel>(new LYRGenericChannel(protocolNamespace));
}

// Each forward holds the channel and the delegate for the call: the delegate
// may drop either inside it.
void LYRGenericChannel::didReceiveTextMessage(const std::string& message) {
  auto self = shared_from_this();
  if (auto d = delegate()) d->castChannelDidReceiveTextMessage(*this, message, protocolNamespace());
}

void LYRGenericChannel::didConnect() {
  auto self = shared_from_this();
  if (auto d = delegate()) d->castChannelDidConnect(*this);
}

void LYRGenericChannel::didDisconnect() {
  auto self = shared_from_this();
  if (auto d = delegate()) d->castChannelDidDisconnect(*this);
}
