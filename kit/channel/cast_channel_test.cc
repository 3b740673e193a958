/*
 * Tests the channel without a socket: a recording subclass shows which hooks run and in what
 * order, and a fake host stands in for the device manager. The send tests share a fixture with one
 * host, one channel and a log capture, so rows of a table must reset what they depend on.
 * Namespace checks and the description are tested on channels of their own.
 */
#include "kit/channel/cast_channel.h"

#include <gtest/gtest.h>

#include "kit/base/assertion.h"
#include "kit/channel/testing/fake_channel_host.h"
#include "kit/base/testing/log_capture.h"

namespace {

// Records its hooks in order.
class RecordingChannel : public LYRCastChannel {
 public:
  // Hides the base class's create, which would build a plain LYRCastChannel whose hooks record
  // nothing.
  static std::shared_ptr<RecordingChannel> create(const std::string& ns) {
    return std::shared_ptr<RecordingChannel>(new RecordingChannel(ns));
  }
  std::vector<std::string> calls;

 protected:
  explicit RecordingChannel(const std::string& ns) : LYRCastChannel(ns) {}
  void didReceiveTextMessage(const std::string& m) override { calls.push_back("text:" + m); }
  void didReceiveBinaryMessage(const std::vector<uint8_t>& m) override {
    calls.push_back("binary:" + std::string(m.begin(), m.end()));
  }
  void didConnect() override { calls.push_back("connect"); }
  void didDisconnect() override { calls.push_back("disconnect"); }
};

// Covers both sides of the length limit: the prefix is padded to 128 characters, which passes, and
// to 129, which throws.
TEST(CastChannelTest, NamespaceRules) {
  const std::string prefix = "urn:x-cast:";
  struct Case {
    const char* name;
    std::string ns;
    const char* error;
  } cases[] = {
      {"128 characters", prefix + std::string(128 - prefix.size(), 'a'), nullptr},
      {"129 characters", prefix + std::string(129 - prefix.size(), 'a'),
       "Namespace length is too long (129); maximum length is 128"},
      {"empty", "", "Must supply a namespace"},
      {"wrong prefix", "urn:x-cost:a", "Namespace must have prefix: \"urn:x-cast:\""},
      {"prefix only", prefix, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      auto channel = LYRCastChannel::create(c.ns);
      // Reached only when create did not throw, so the row must expect no error.
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(channel->protocolNamespace(), c.ns);
      EXPECT_FALSE(channel->isConnected());
    } catch (const LYRAssertionError& e) {
      // Stops here with the thrown text when the row expected success, before the messages are
      // compared.
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// Six calls produce three hook calls: the first disconnect finds the channel already disconnected,
// and each repeated call changes nothing.
TEST(CastChannelTest, ConnectAndDisconnectActOnlyOnChange) {
  auto channel = RecordingChannel::create("urn:x-cast:test");
  channel->disconnect();
  channel->connect();
  channel->connect();
  channel->disconnect();
  channel->disconnect();
  channel->connect();
  EXPECT_EQ(channel->calls, (std::vector<std::string>{"connect", "disconnect", "connect"}));
}

TEST(CastChannelTest, ReceiveRoutesByPayloadType) {
  auto channel = RecordingChannel::create("urn:x-cast:test");
  LYRPBCastMessage message;
  message.set_payload_utf8("t");
  // Both payloads are set, so the payload type alone decides which hook runs and which bytes it
  // gets.
  message.set_payload_binary("b");
  message.set_payload_type(LYRPBCastMessage_PayloadType_Binary);
  channel->receiveMessage(message);
  message.set_payload_type(LYRPBCastMessage_PayloadType_String);
  channel->receiveMessage(message);
  EXPECT_EQ(channel->calls, (std::vector<std::string>{"binary:b", "text:t"}));
}

class CastChannelSendTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeChannelHost> host_ = std::make_shared<FakeChannelHost>();
  std::shared_ptr<LYRCastChannel> channel_ = LYRCastChannel::create("urn:x-cast:test");
  LogCapture log_;
};

// Of the five rows, only "both" sends. "manager refuses" gets as far as the host but returns
// false, which shows that the host's answer is passed back.
TEST_F(CastChannelSendTest, SendsNeedConnectionAndRegistration) {
  struct Case {
    const char* name;
    bool registered, connected, accept;
    bool sent;
  } cases[] = {
      {"neither", false, false, true, false},
      {"registered only", true, false, true, false},
      {"connected only", false, true, true, false},
      {"both", true, true, true, true},
      {"manager refuses", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host outlives the row, so its list must be emptied for the count below to hold.
    host_->sent.clear();
    host_->accept_sends = c.accept;
    // An empty pointer unregisters the channel, which undoes the registration left by the row
    // before.
    channel_->setDeviceManager(c.registered ? host_ : std::shared_ptr<FakeChannelHost>());
    // Calling either one when the channel is already in that state has no effect, so rows may come
    // in any order.
    c.connected ? channel_->connect() : channel_->disconnect();
    log_.clear();
    EXPECT_EQ(channel_->sendTextMessage("{}"), c.sent);
    // Expected in every row, because the text send logs before it looks for a manager.
    EXPECT_TRUE(log_.contains("sending message on urn:x-cast:test: {}"));
    EXPECT_EQ(channel_->sendTextMessage("{}", "receiver-0"), c.sent);
    EXPECT_EQ(channel_->sendBinaryMessage({1}), c.sent);
    EXPECT_EQ(channel_->sendBinaryMessage({2}, "receiver-0"), c.sent);
    // Whether the host was called at all, which is not the same as whether it accepted: the
    // refusing row still records four sends.
    bool reached = c.registered && c.connected;
    ASSERT_EQ(host_->sent.size(), reached ? 4u : 0u);
    if (reached) {
      // The overload without a destination must leave the choice to the host rather than pass an
      // empty id.
      EXPECT_EQ(host_->sent[0].destination, std::nullopt);
      EXPECT_EQ(host_->sent[1].destination, "receiver-0");
      EXPECT_EQ(host_->sent[2].binary, std::vector<uint8_t>{1});
      EXPECT_EQ(host_->sent[3].destination, "receiver-0");
      EXPECT_EQ(host_->sent[3].protocol_namespace, "urn:x-cast:test");
    }
  }
}

TEST_F(CastChannelSendTest, RequestIdsOnlyWhileConnectedAndRegistered) {
  channel_->setDeviceManager(host_);
  EXPECT_EQ(channel_->generateRequestID(), kLYRInvalidRequestID);
  EXPECT_TRUE(log_.contains("Can't generate a sequence number when not connected"));
  EXPECT_EQ(channel_->generateRequestNumber(), std::nullopt);
  channel_->connect();
  // The first id is 1 even though two requests were made earlier: those failed in the channel and
  // drew nothing from the host.
  EXPECT_EQ(channel_->generateRequestID(), 1);
  EXPECT_EQ(channel_->generateRequestNumber(), 2);
  // A manager that has gone away leaves the channel unregistered.
  host_.reset();
  // The channel still counts as connected here; the id is refused because its weak pointer no
  // longer leads to a host.
  EXPECT_EQ(channel_->generateRequestID(), kLYRInvalidRequestID);
  EXPECT_EQ(channel_->deviceManager(), nullptr);
}

TEST(CastChannelDescriptionTest, ShowsAddressClassAndNamespace) {
  auto channel = RecordingChannel::create("urn:x-cast:d");
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(channel.get()));
  EXPECT_EQ(channel->description(),
            "<" + std::string(address) + ":(anonymous namespace)::RecordingChannel> namespace: "
            "urn:x-cast:d");
}

}  // namespace
