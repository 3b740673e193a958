// The session over the real streaming sender, against the stand-in receiver
// on loopback (its streams configured directly, as an accepted OFFER would).
#include "kit/remote_display/remote_display_session_impl.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "kit/remote_display/remote_display_configuration.h"
#include "kit/remote_display/testing/session_against_receiver.h"

namespace {

// The Tidelink-style fixture: a receiver expecting the configured streams,
// and real-time picture and tone.
class SessionTest : public SessionAgainstReceiverTest {};

TEST_F(SessionTest, VideoAndSoundReachTheReceiver) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver(true, true));
  auto session = LYRRemoteDisplaySessionFerriteImpl::create(config_);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->configuration(), config_);
  EXPECT_EQ(session->targetDelay(), 100);
  Stream(*session, 1.5);
  auto enough = [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 10; };
  EXPECT_TRUE(receiver_->waitForMedia("video", enough));
  EXPECT_TRUE(receiver_->waitForMedia("audio", enough));
  EXPECT_EQ(receiver_->mediaStream("video", false)["frames_decrypted"],
            receiver_->mediaStream("video", false)["frames_complete"]);

  // The ANSWER granted no adaptive playout delay: the change is refused and
  // not reported as made.
  session->setTargetDelay(50);
  EXPECT_EQ(session->targetDelay(), 100);
  EXPECT_TRUE(log_.contains(
      "Cannot change target delay to 50 because adaptive playout delay is unsupported."));
  session.reset();  // tears the stack down; the receiver saw a clean stream
}

TEST_F(SessionTest, OnlyTheAcceptedStreamsAreSetUp) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver(false, true));
  auto session = LYRRemoteDisplaySessionFerriteImpl::create(config_);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->newAudioBuffer(), nullptr) << "no audio stream, no audio buffers";
  Stream(*session, 1.0);
  EXPECT_TRUE(receiver_->waitForMedia(
      "video", [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 5; }));
  EXPECT_TRUE(receiver_->mediaStream("audio", false).is_null());
}

TEST_F(SessionTest, ConfigurationsThatCannotStart) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver(true, true));
  struct Case {
    const char* name;
    std::function<void(LYRRemoteDisplayConfiguration&)> spoil;
  } cases[] = {
      {"host name", [](LYRRemoteDisplayConfiguration& c) { c.setIpv4Address("localhost"); }},
      {"no address", [](LYRRemoteDisplayConfiguration& c) { c.setIpv4Address(std::nullopt); }},
      {"port 0", [](LYRRemoteDisplayConfiguration& c) { c.setPort(0); }},
      {"port beyond 16 bits", [](LYRRemoteDisplayConfiguration& c) { c.setPort(70000); }},
      {"nothing accepted",
       [](LYRRemoteDisplayConfiguration& c) {
         c.audioStreamDescriptor()->setAccepted(false);
         c.videoStreamDescriptor()->setAccepted(false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto copy = config_->copy();
    copy->audioStreamDescriptor()->setAccepted(true);
    copy->videoStreamDescriptor()->setAccepted(true);
    c.spoil(*copy);
    EXPECT_EQ(LYRRemoteDisplaySessionFerriteImpl::create(copy), nullptr);
  }
}

}  // namespace
