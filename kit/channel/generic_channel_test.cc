/*
 * Drives a channel through its public calls and checks what reaches the delegate, including when
 * the delegate drops the channel or itself in the middle of a call.
 */
#include "kit/channel/generic_channel.h"

#include <gtest/gtest.h>

namespace {

// Writes calls down in order as text. The connect and text handlers then run on_call, after the
// entry is stored, so a hook that releases objects cannot lose the record.
struct Recorder : LYRGenericChannelDelegate {
  void castChannelDidReceiveTextMessage(LYRGenericChannel&, const std::string& message,
                                        const std::string& ns) override {
    calls.push_back(ns + ":" + message);
    if (on_call) on_call();
  }
  void castChannelDidConnect(LYRGenericChannel&) override {
    calls.push_back("connect");
    if (on_call) on_call();
  }
  void castChannelDidDisconnect(LYRGenericChannel&) override { calls.push_back("disconnect"); }
  std::vector<std::string> calls;
  std::function<void()> on_call;
};

LYRPBCastMessage Text(const std::string& text) {
  LYRPBCastMessage m;
  m.set_payload_utf8(text);
  return m;
}

TEST(GenericChannelTest, ForwardsTextAndConnectionChanges) {
  auto channel = LYRGenericChannel::create("urn:x-cast:org.test");
  auto recorder = std::make_shared<Recorder>();
  // No delegate is set yet, so this message is lost; the expected list therefore starts with
  // "connect".
  channel->receiveMessage(Text("before a delegate"));
  channel->setDelegate(recorder);
  channel->connect();
  channel->receiveMessage(Text("hi"));
  channel->disconnect();
  EXPECT_EQ(recorder->calls,
            (std::vector<std::string>{"connect", "urn:x-cast:org.test:hi", "disconnect"}));
}

TEST(GenericChannelTest, DelegateMayDropTheChannelOrItselfInsideACall) {
  auto channel = LYRGenericChannel::create("urn:x-cast:org.test");
  auto recorder = std::make_shared<Recorder>();
  channel->setDelegate(recorder);
  std::weak_ptr<LYRGenericChannel> weak = channel;
  recorder->on_call = [&] { channel.reset(); };
  // The hook resets the test's own pointer during the call. The temporary from lock() lasts until
  // the end of this statement, so the channel is gone by the next one.
  weak.lock()->connect();
  EXPECT_TRUE(weak.expired());

  auto second = LYRGenericChannel::create("urn:x-cast:org.test");
  second->setDelegate(recorder);
  std::weak_ptr<Recorder> weak_recorder = recorder;
  // Drops the test's last reference to the recorder from inside its own handler; the forward's
  // local pointer keeps it alive until the handler returns.
  recorder->on_call = [&] { recorder.reset(); };
  second->receiveMessage(Text("x"));
  EXPECT_TRUE(weak_recorder.expired());
  second->receiveMessage(Text("nobody listens"));
}

}  // namespace
