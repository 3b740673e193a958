// The session over the real streaming sender, against the stand-in receiver
// on loopback (its streams configured directly, as an accepted OFFER would).
#include "kit/remote_display/remote_display_session_impl.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kit/remote_display/remote_display_audio_input.h"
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

// Sound dropped on its way into the session, by the audio input or by the
// copying path finding the pool empty, reaches the streaming sender as a
// count in order with the sound around it: every frame the receiver gets
// carries the RTP timestamp of the block it holds, so no frame ever stands
// where dropped sound was. The capture times jitter by up to 20 ms either
// way, which hides a single missing block from the encoder for a while if
// it has only the times to go by. (The sender's own drops under load are
// skipped exactly too, so they leave the check as it is.)
TEST_F(SessionTest, DroppedSoundIsSkippedExactlyOnTheRtpClock) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver(true, false));
  auto session = LYRRemoteDisplaySessionFerriteImpl::create(config_);
  ASSERT_NE(session, nullptr);
  platform::AudioStreamFormat pcm;
  pcm.sample_rate = 48000;
  pcm.format_id = platform::kAudioFormatLinearPCM;
  pcm.format_flags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
  pcm.bytes_per_frame = pcm.bytes_per_packet = 4;
  pcm.frames_per_packet = 1;
  pcm.channels_per_frame = 2;
  pcm.bits_per_channel = 16;
  auto input = LYRRemoteDisplayAudioInput::create(session, pcm);
  ASSERT_NE(input, nullptr);

  constexpr int kBlocks = 160;
  constexpr uint32_t kBlock = 1024;
  // The audio input drops these blocks; the copying path is given blocks
  // 120 to 122 at once and takes only the first.
  const std::set<int> dropped = {40, 80, 81, 82, 121, 122};
  constexpr int kCopied = 120;
  std::mt19937 random(5);
  std::uniform_int_distribution<int64_t> jitter(-20'000'000, 20'000'000);
  auto tone = [](int64_t sample) { return 0.3 * std::sin(2 * M_PI * 1000 * double(sample) / 48000); };
  const auto start = std::chrono::steady_clock::now();
  const uint64_t start_ns = session_testing::NowNs();
  for (int k = 0; k < kBlocks; ++k) {
    // Blocks come at the sound's pace, each stamped with its capture time.
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(int64_t{k} * kBlock * 1'000'000'000 / 48000));
    LYRAudioTimeStamp pts;
    pts.hostTime = start_ns + uint64_t(k) * kBlock * 1'000'000'000 / 48000 + jitter(random);
    pts.flags = LYRAudioTimeStamp::kHostTimeValid;
    std::vector<std::unique_ptr<LYRRemoteDisplayAudioBuffer>> held;
    if (k == kCopied) {
      while (auto b = session->newAudioBuffer()) held.push_back(std::move(b));
      ASSERT_FALSE(held.empty());
      held.pop_back();  // one bus left for the copy
      std::vector<float> planar(2 * 3 * kBlock);
      for (uint32_t i = 0; i < 3 * kBlock; ++i) {
        planar[i] = planar[3 * kBlock + i] = static_cast<float>(tone(int64_t{k} * kBlock + i));
      }
      platform::AudioBufferList list{{1, 3 * kBlock * 4, planar.data()}, {1, 3 * kBlock * 4, planar.data() + 3 * kBlock}};
      session->enqueueAudioBuffer(list, 3 * kBlock, pts);
      k += 2;
      continue;
    }
    if (dropped.count(k)) {
      while (auto b = session->newAudioBuffer()) held.push_back(std::move(b));
    }
    std::vector<int16_t> interleaved(2 * kBlock);
    for (uint32_t i = 0; i < kBlock; ++i) {
      interleaved[2 * i] = interleaved[2 * i + 1] = static_cast<int16_t>(32767 * tone(int64_t{k} * kBlock + i));
    }
    platform::AudioBufferList list{{2, kBlock * 4, interleaved.data()}};
    input->enqueueAudioBuffer(list, kBlock, pts);
  }
  EXPECT_TRUE(log_.contains("Failed to acquire audio buffer. Dropping audio."));
  const int kept = kBlocks - static_cast<int>(dropped.size());
  // The sender may drop a few blocks of its own on a loaded machine.
  receiver_->waitForMedia("audio", [&](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= kept; },
                          std::chrono::seconds(15));
  const nlohmann::json frames = receiver_->mediaStream("audio", true)["frames"];
  ASSERT_GE(frames.size(), size_t(kept - 10));

  // Each frame's block, from its RTP timestamp against the first frame's.
  std::map<int64_t, uint32_t> by_id;
  for (const auto& f : frames) by_id[f["id"].get<int64_t>()] = f["rtp_timestamp"].get<uint32_t>();
  ASSERT_EQ(by_id.begin()->first, 0) << "the first frame arrived";
  const uint32_t rtp0 = by_id.begin()->second;
  int64_t previous = -1;
  for (const auto& [id, rtp] : by_id) {
    SCOPED_TRACE("frame " + std::to_string(id));
    const uint32_t since = rtp - rtp0;
    ASSERT_EQ(since % kBlock, 0u) << "on the frame grid";
    const int64_t block = since / kBlock;
    EXPECT_EQ(dropped.count(static_cast<int>(block)), 0u) << "the frame stands where block " << block << " was dropped";
    EXPECT_LT(block, kBlocks);
    EXPECT_GT(block, previous);
    previous = block;
  }
  session.reset();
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
