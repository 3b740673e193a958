// The session over the real streaming sender, against the stand-in receiver
// on loopback (its streams configured directly, as an accepted OFFER would).
#include "kit/remote_display/remote_display_session_impl.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kit/remote_display/remote_display_configuration.h"
#include "kit/remote_display/remote_display_session_ferrite_event_delegate.h"
#include "kit/remote_display/testing/session_against_receiver.h"
#include "platform/dispatch/main_queue.h"
#include "platform/runloop/testing/run_until.h"

namespace {

// The names of this process's threads now.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

int SessionThreads() {
  int n = 0;
  for (const auto& name : ThreadNames()) n += name == "lyra.cast.io" || name == "lyra.cast.audio";
  return n;
}

// Runs the main loop until everything posted to it so far has run.
void DrainMain() {
  bool reached = false;
  platform::dispatch::AsyncMain([&reached] { reached = true; });
  ASSERT_TRUE(platform::runLoopUntil([&] { return reached; }, 20));
}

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

// As the channel makes it: begun while the OFFER is out (the process-wide
// warm-up still running alongside), started by the ANSWER without the
// caller waiting, handed over in a posted call.
TEST_F(SessionTest, APreparedSessionStartsWithoutBlockingAndStreams) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver(true, true));
  const int before = SessionThreads();
  LYRRemoteDisplaySessionFerriteImpl::warmUp(48000, 2);
  auto pending = LYRRemoteDisplaySessionFerriteImpl::prepare(config_);
  ASSERT_NE(pending, nullptr);
  std::shared_ptr<LYRRemoteDisplaySession> session;
  bool done = false;
  pending->start([&](std::shared_ptr<LYRRemoteDisplaySession> s) {
    done = true;
    session = std::move(s);
  });
  EXPECT_FALSE(done) << "never completed from inside start";
  ASSERT_TRUE(platform::runLoopUntil([&] { return done; }, 20));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->configuration(), config_);
  EXPECT_EQ(session->targetDelay(), 100);
  pending.reset();  // once complete, the handle no longer owns the session
  Stream(*session, 1.0);
  EXPECT_TRUE(receiver_->waitForMedia(
      "video", [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 5; }));
  EXPECT_TRUE(receiver_->waitForMedia(
      "audio", [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 5; }));
  session.reset();
  DrainMain();  // a release handed to the main thread
  EXPECT_EQ(SessionThreads(), before) << "the release stopped the session's threads";
}

// A broadcast stopped (or an offer ended) while the session is on its way
// up: whatever started is stopped and released at once, and the session is
// never handed over.
TEST_F(SessionTest, AStopWhileTheStackIsBuiltReleasesEverything) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver(true, true));
  const int before = SessionThreads();
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "dropped while the stack is built" : "dropped while the OFFER is out");
    auto pending = LYRRemoteDisplaySessionFerriteImpl::prepare(config_);
    ASSERT_NE(pending, nullptr);
    bool done = false;
    if (started) pending->start([&](std::shared_ptr<LYRRemoteDisplaySession>) { done = true; });
    pending.reset();
    EXPECT_EQ(SessionThreads(), before) << "the session's threads stopped";
    DrainMain();
    EXPECT_FALSE(done) << "a dropped session is never handed over";
  }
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
    // Prepared as the channel does: the configuration is spoilt by the
    // ANSWER, after the threads started.
    auto offered = config_->copy();
    auto pending = LYRRemoteDisplaySessionFerriteImpl::prepare(offered);
    ASSERT_NE(pending, nullptr);
    offered->audioStreamDescriptor()->setAccepted(true);
    offered->videoStreamDescriptor()->setAccepted(true);
    c.spoil(*offered);
    bool done = false;
    std::shared_ptr<LYRRemoteDisplaySession> session;
    pending->start([&](std::shared_ptr<LYRRemoteDisplaySession> s) {
      done = true;
      session = std::move(s);
    });
    EXPECT_FALSE(done);
    ASSERT_TRUE(platform::runLoopUntil([&] { return done; }, 20));
    EXPECT_EQ(session, nullptr);
  }
}

}  // namespace
