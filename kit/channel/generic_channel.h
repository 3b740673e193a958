/*
 * Lets a delegate handle a namespace without subclassing the channel. The overridden hooks lock
 * the weak delegate and, if it is still alive, pass it the channel, plus the namespace when there
 * is text. With no delegate the event is dropped, not queued.
 */
#pragma once

#include <memory>
#include <string>

#include "kit/channel/cast_channel.h"

class LYRGenericChannel;

// Every method optional.
class LYRGenericChannelDelegate {
 public:
  virtual ~LYRGenericChannelDelegate() = default;
  virtual void castChannelDidReceiveTextMessage(LYRGenericChannel& channel,
                                                const std::string& message,
                                                const std::string& protocolNamespace) {
    (void)channel, (void)message, (void)protocolNamespace;
  }
  virtual void castChannelDidConnect(LYRGenericChannel& channel) { (void)channel; }
  virtual void castChannelDidDisconnect(LYRGenericChannel& channel) { (void)channel; }
};

// Forwards the text and the connection changes of any namespace to a weak
// delegate. Main thread.
class LYRGenericChannel : public LYRCastChannel {
 public:
  // Instances must be owned by a shared_ptr, because the hooks call shared_from_this(), which
  // throws std::bad_weak_ptr without one; the private constructor enforces this.
  static std::shared_ptr<LYRGenericChannel> create(const std::string& protocolNamespace);

  std::shared_ptr<LYRGenericChannelDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LYRGenericChannelDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

 protected:
  void didReceiveTextMessage(const std::string& message) override;
  void didConnect() override;
  void didDisconnect() override;

 private:
  explicit LYRGenericChannel(const std::string& protocolNamespace)
      : LYRCastChannel(protocolNamespace) {}

  // Weak, so a delegate that owns its channel forms no reference cycle.
  std::weak_ptr<LYRGenericChannelDelegate> delegate_;
};
