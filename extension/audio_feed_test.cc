#include "extension/audio_feed.h"

#include <string>

#include <gtest/gtest.h>

#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "platform/replaykit/sound_sources.h"

namespace {

using platform::replaykit::BroadcastSample;

std::shared_ptr<BroadcastSample> Sound(uint32_t frames, uint64_t host_time) {
  auto s = std::make_shared<BroadcastSample>();
  s->audioFormat = platform::replaykit::Interleaved16Stereo(48000);
  s->audioFrames = frames;
  s->hostTime = host_time;
  s->audioData.assign(frames * 4, 1);
  return s;
}

class AudioFeedTest : public ::testing::Test {
 protected:
  std::shared_ptr<AudioFeed> Make(bool enabled) {
    return AudioFeed::create({enabled, true, [this] { return now_; }});
  }
  uint64_t now_ = 1'000'000'000'000;
};

// The producer takes sound only with the setting on, a session running and
// a readable buffer.
TEST_F(AudioFeedTest, WhatTheProducerTakes) {
  struct Case {
    const char* name;
    bool enabled;
    bool session;
    std::function<void(BroadcastSample&)> spoil;
    int64_t want;
  } cases[] = {
      {"taken", true, true, {}, 2048},
      {"sound off", false, true, {}, 0},
      {"no session", true, false, {}, 0},
      {"not valid", true, true, [](BroadcastSample& s) { s.valid = false; }, 0},
      {"no samples", true, true, [](BroadcastSample& s) { s.numSamples = 0; }, 0},
      {"fewer bytes than frames", true, true, [](BroadcastSample& s) { s.audioData.resize(8); }, 0},
      {"not interleaved", true, true,
       [](BroadcastSample& s) { s.audioFormat.format_flags |= platform::kAudioFormatFlagIsNonInterleaved; },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto feed = Make(c.enabled);
    auto session = std::make_shared<FakeRemoteDisplaySession>();
    if (c.session) feed->setSession(session);
    auto sound = Sound(2048, now_);
    if (c.spoil) c.spoil(*sound);
    feed->offer(sound, c.session ? session : nullptr);
    feed->drainForTesting();
    EXPECT_EQ(feed->buffered(), c.want);
  }
}

// Blocks go to the session current at each tick: after a new session
// begins, the next blocks reach it and not the one before.
TEST_F(AudioFeedTest, ANewSessionGetsTheFollowingBlocks) {
  auto feed = Make(true);
  auto first = std::make_shared<FakeRemoteDisplaySession>();
  auto second = std::make_shared<FakeRemoteDisplaySession>();
  feed->setSession(first);
  feed->offer(Sound(4096, now_), first);
  feed->drainForTesting();
  feed->tickForTesting();
  EXPECT_EQ(first->takeAudio().size(), 1u);

  feed->setSession(nullptr);
  now_ += 100'000'000;
  feed->tickForTesting();
  EXPECT_EQ(feed->buffered(), 3072) << "nothing is handed on without a session";

  feed->setSession(second);
  feed->tickForTesting();
  EXPECT_TRUE(first->takeAudio().empty());
  EXPECT_FALSE(second->takeAudio().empty());
  feed->stop();
}

}  // namespace
