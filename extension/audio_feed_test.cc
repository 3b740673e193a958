#include "extension/audio_feed.h"

#include <optional>
#include <string>
#include <vector>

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
  using D = AudioFeed::Drop;
  struct Case {
    const char* name;
    bool enabled;
    bool session;
    std::function<void(BroadcastSample&)> spoil;
    int64_t want;
    std::optional<D> counted;
  } cases[] = {
      {"taken", true, true, {}, 2048, {}},
      {"sound off", false, true, {}, 0, {}},
      {"no session", true, false, {}, 0, D::kNoSession},
      {"not valid", true, true, [](BroadcastSample& s) { s.valid = false; }, 0, D::kUnreadable},
      {"no samples", true, true, [](BroadcastSample& s) { s.numSamples = 0; }, 0, D::kUnreadable},
      {"fewer bytes than frames", true, true, [](BroadcastSample& s) { s.audioData.resize(8); }, 0,
       D::kUnreadable},
      {"not interleaved", true, true,
       [](BroadcastSample& s) { s.audioFormat.format_flags |= platform::kAudioFormatFlagIsNonInterleaved; },
       0, D::kUnreadable},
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
    for (size_t k = 0; k < AudioFeed::kDropKinds; ++k) {
      const D kind = static_cast<D>(k);
      EXPECT_EQ(feed->dropped(kind), c.counted == kind ? 1u : 0u) << "drop kind " << k;
    }
  }
}

// Before a buffer is taken the producer borrows one pooled audio buffer:
// with the session's pool empty the sound is dropped and counted, never
// queued; the borrowed buffer goes back, so the pool is whole afterwards.
TEST_F(AudioFeedTest, AnEmptyAudioPoolDropsTheSound) {
  auto feed = Make(true);
  auto session = std::make_shared<FakeRemoteDisplaySession>(
      LYRRemoteDisplayConfiguration::create(), /*audioBuses=*/2);
  feed->setSession(session);
  std::vector<std::unique_ptr<media::AudioBus>> held;
  while (auto bus = session->pool()->take()) held.push_back(std::move(bus));

  feed->offer(Sound(2048, now_), session);
  feed->drainForTesting();
  EXPECT_EQ(feed->buffered(), 0);
  EXPECT_EQ(feed->dropped(AudioFeed::Drop::kNoAudioBuffer), 1u);

  held.pop_back();
  feed->offer(Sound(2048, now_), session);
  feed->drainForTesting();
  EXPECT_EQ(feed->buffered(), 2048) << "one free bus is enough to take the sound";
  EXPECT_EQ(session->pool()->freeCount(), 1) << "the borrowed bus went back";
  EXPECT_EQ(feed->dropped(AudioFeed::Drop::kNoAudioBuffer), 1u);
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
