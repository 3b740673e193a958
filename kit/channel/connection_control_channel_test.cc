/*
 * Checks the connect and close messages by sending them through a channel attached to a fake host,
 * which records each message and can be told to refuse sends. The sender info reached through the
 * channel is changed between sends to see what ends up in the message. A separate test covers the
 * user agent string on its own.
 */
#include "kit/channel/connection_control_channel.h"

#include <gtest/gtest.h>

#include "kit/channel/testing/fake_channel_host.h"

namespace {

class ConnectionControlChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host is attached before connecting, and the tests then read what was sent from its
    // `sent` list.
    channel_->setDeviceManager(host_);
    channel_->connect();
  }
  std::shared_ptr<FakeChannelHost> host_ = std::make_shared<FakeChannelHost>();
  std::shared_ptr<LYRConnectionControlChannel> channel_ =
      LYRConnectionControlChannel::create("org.beamtide.tidelink");
};

TEST_F(ConnectionControlChannelTest, ConnectCarriesOriginAgentAndSenderInfo) {
  LYRSenderInfo& info = channel_->senderInfo();
  info.setSystemVersion("12");
  info.setDeviceModel("PC-1");
  // The agent built by default contains a space, which would defeat the search for spaces below.
  info.setUserAgentString("agent");
  ASSERT_TRUE(channel_->connectToDestinationID("receiver-0"));
  ASSERT_EQ(host_->sent.size(), 1u);
  EXPECT_EQ(host_->sent[0].protocol_namespace, "urn:x-cast:com.skylet.cast.tp.connection");
  EXPECT_EQ(host_->sent[0].destination, "receiver-0");
  EXPECT_EQ(host_->sent[0].text->find(' '), std::string::npos) << "compact JSON";
  // Comparing parsed values keeps the order of the keys out of the check. The version and the
  // platform are not set above, so these are the defaults.
  EXPECT_EQ(host_->sent[0].json(), LYRJSONUtils::parseJSON(R"({
      "type": "CONNECT",
      "origin": {"package": "org.beamtide.tidelink"},
      "userAgent": "agent",
      "senderInfo": {"sdkType": 1, "version": "2.7.1", "platform": 2, "systemVersion": "12",
                     "connectionType": 1, "model": "PC-1"}})"));
}

TEST_F(ConnectionControlChannelTest, SenderInfoVariations) {
  struct Case {
    const char* name;
    int64_t platform;
    // An absent text must leave its key out of the message altogether.
    std::optional<std::string> system_version, model;
    int64_t sent_platform;
  } cases[] = {
      {"default platform", 2, "12", "PC", 2},
      {"other platform", 7, "12", "PC", 4},
      {"platform zero", 0, "12", "PC", 4},
      {"unknown system version and model", 2, std::nullopt, std::nullopt, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host and the channel live through all rows, so the list is emptied to make index 0 this
    // row's message, and each row sets all three values again.
    host_->sent.clear();
    channel_->senderInfo().setSdkPlatform(c.platform);
    channel_->senderInfo().setSystemVersion(c.system_version);
    channel_->senderInfo().setDeviceModel(c.model);
    ASSERT_TRUE(channel_->connectToDestinationID("transport-7"));
    LYRJSONValue sender = host_->sent.at(0).json()["senderInfo"];
    EXPECT_EQ(sender["platform"], c.sent_platform);
    EXPECT_EQ(sender.contains("systemVersion"), c.system_version.has_value());
    EXPECT_EQ(sender.contains("model"), c.model.has_value());
  }
}

TEST_F(ConnectionControlChannelTest, CloseAndSendResults) {
  ASSERT_TRUE(channel_->disconnectFromDestinationID("transport-7"));
  EXPECT_EQ(host_->sent.at(0).text, R"({"type":"CLOSE"})");
  EXPECT_EQ(host_->sent.at(0).destination, "transport-7");
  // A refusal by the host has to come back to the caller as false from both methods.
  host_->accept_sends = false;
  EXPECT_FALSE(channel_->connectToDestinationID("receiver-0"));
  EXPECT_FALSE(channel_->disconnectFromDestinationID("receiver-0"));
  // A package name that is not UTF-8 cannot be written: nothing is sent.
  auto bad = LYRConnectionControlChannel::create("\xFF");
  bad->setDeviceManager(host_);
  bad->connect();
  // The host accepts again, so the false result below can only come from the failed JSON writing.
  // Clearing the list removes the CLOSE recorded earlier.
  host_->accept_sends = true;
  host_->sent.clear();
  EXPECT_FALSE(bad->connectToDestinationID("receiver-0"));
  EXPECT_TRUE(host_->sent.empty());
}

TEST(SenderInfoTest, UserAgentIsMadeOnceFromTheParts) {
  LYRSenderInfo info;
  EXPECT_EQ(info.sdkVersion(), "2.7.1");
  EXPECT_EQ(info.sdkPlatform(), 2);
  // The expected text is put together from the same getters, so it holds whatever model, name and
  // version they report, with "(null)" for an absent one.
  std::string expected = "iOS LyraSDK,2.7.1," + info.deviceModel().value_or("(null)") + "," +
                         info.systemName().value_or("(null)") + "," +
                         info.systemVersion().value_or("(null)");
  EXPECT_EQ(info.userAgentString(), expected);
  info.setSdkVersion("9");
  // The first call fixed the string, so it still contains 2.7.1 although the version is now 9.
  EXPECT_EQ(info.userAgentString(), expected);
  LYRSenderInfo copy = info;
  EXPECT_EQ(copy.sdkVersion(), "9");
}

}  // namespace
