#include "extension/audio_feed.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "platform/replaykit/sound_sources.h"

namespace {

using platform::replaykit::BroadcastSample;

std::shared_ptr<BroadcastSample> Sound(uint32_t frames, uint64_t host_time, double rate = 48000) {
  auto s = std::make_shared<BroadcastSample>();
  s->audioFormat = platform::replaykit::Interleaved16Stereo(rate);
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

// Sound the feed drops on its way is told to the session, through the
// audio input, with the block that follows it: the stream's clock then
// skips exactly that sound at that place. The source sends 1024-frame
// buffers and the consumer ticks once per buffer, so each tick hands on
// one block; a script's drops are checked against the buses the session
// had when each report came.
class AudioFeedDropTest : public AudioFeedTest {
 public:  // for the scripts
  using Dropped = FakeRemoteDisplaySession::Dropped;

  // A fresh feed and session.
  void Begin() {
    if (feed_) feed_->stop();
    session_ = std::make_shared<FakeRemoteDisplaySession>();
    feed_ = Make(true);
    feed_->setSession(session_);
  }
  void TearDown() override {
    if (feed_) feed_->stop();
  }

  // The next buffer of the source, at its own rate and with its own
  // capture time.
  std::shared_ptr<BroadcastSample> Next(double rate = 48000) {
    auto sound = Sound(1024, captured_, rate);
    captured_ += static_cast<uint64_t>(1024 * 1e9 / rate);
    return sound;
  }
  void Offer(const std::shared_ptr<BroadcastSample>& sound) {
    feed_->offer(sound, session_);
    feed_->drainForTesting();
  }
  void Offer(int buffers, double rate = 48000) {
    for (int i = 0; i < buffers; ++i) Offer(Next(rate));
  }
  // One consumer tick one block's time (rounded up) after the last.
  void Tick(double rate = 48000) {
    now_ += static_cast<uint64_t>(std::ceil(1024 * 1e9 / rate));
    feed_->tickForTesting();
  }
  // Buffers that arrive at the source's pace, each handed on at the next
  // tick.
  void Steady(int buffers, double rate = 48000) {
    for (int i = 0; i < buffers; ++i) {
      Offer(Next(rate));
      Tick(rate);
    }
  }
  // The next buffer arrives while every pooled bus is taken.
  void OfferWithThePoolEmpty(double rate = 48000) {
    std::vector<std::unique_ptr<media::AudioBus>> held;
    while (auto bus = session_->pool()->take()) held.push_back(std::move(bus));
    Offer(Next(rate));
  }
  // Buses the session has had so far (the producer and consumer are idle
  // between steps).
  uint64_t Buses() const { return session_->audio.size(); }

 protected:
  std::shared_ptr<FakeRemoteDisplaySession> session_;
  std::shared_ptr<AudioFeed> feed_;
  uint64_t captured_ = now_ - 50'000'000;
};

TEST_F(AudioFeedDropTest, DroppedSoundIsToldToTheSessionWhereItFell) {
  struct Case {
    const char* name;
    // Plays the script; answers the drops the session must have been told
    // of, in order.
    std::function<std::vector<Dropped>(AudioFeedDropTest&)> script;
  } cases[] = {
      {"the pool is empty when a buffer comes",
       [](AudioFeedDropTest& t) {
         t.Steady(3);
         const uint64_t before = t.Buses();
         t.OfferWithThePoolEmpty();
         t.Tick();
         t.Steady(3);
         return std::vector<Dropped>{{before, 1024}};
       }},
      {"at 44.1 kHz, counted at the stream's 48 kHz",
       [](AudioFeedDropTest& t) {
         t.Steady(3, 44100);
         const uint64_t before = t.Buses();
         t.OfferWithThePoolEmpty(44100);
         t.Tick(44100);
         t.Steady(3, 44100);
         // 1024 × 48000 / 44100 = 1114.6: the fraction waits for the next
         // drop.
         return std::vector<Dropped>{{before, 1114}};
       }},
      {"a buffer that is not interleaved",
       [](AudioFeedDropTest& t) {
         t.Steady(3);
         const uint64_t before = t.Buses();
         auto planar = t.Next();
         planar->audioFormat.format_flags |= platform::kAudioFormatFlagIsNonInterleaved;
         t.Offer(planar);
         t.Tick();
         t.Steady(3);
         return std::vector<Dropped>{{before, 1024}};
       }},
      {"a buffer with fewer bytes than frames says nothing of its length",
       [](AudioFeedDropTest& t) {
         t.Steady(3);
         auto short_one = t.Next();
         short_one->audioData.resize(8);
         t.Offer(short_one);
         t.Tick();
         t.Steady(3);
         return std::vector<Dropped>{};
       }},
      {"the format changes: the first buffer in the new one is dropped",
       [](AudioFeedDropTest& t) {
         t.Steady(3);
         const uint64_t before = t.Buses();
         t.Steady(4, 44100);
         // Counted in the old ring's frames, at 48 kHz: 1024 × 48000 / 44100.
         return std::vector<Dropped>{{before, 1115}};
       }},
      {"the consumer falls behind and the oldest sound goes",
       [](AudioFeedDropTest& t) {
         t.Steady(3);
         const uint64_t before = t.Buses();
         t.Offer(20);
         t.Tick();
         t.Steady(3);
         // 20 × 1024 waiting, 0.25 s (12,000 frames) kept.
         return std::vector<Dropped>{{before, 20 * 1024 - 12000}};
       }},
      {"the ring is full",
       [](AudioFeedDropTest& t) {
         t.Steady(3);
         const uint64_t before = t.Buses();
         // 23 buffers fill the half-second ring; the 24th does not fit.
         t.Offer(24);
         t.Tick();
         t.Steady(14);
         // The first tick keeps 0.25 s; the refused buffer fell after the
         // 23rd, within the 12th block handed on after that.
         return std::vector<Dropped>{{before, 23 * 1024 - 12000}, {before + 12, 1024}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    const std::vector<Dropped> want = c.script(*this);
    const std::vector<Dropped> got = session_->takeDropped();
    EXPECT_EQ(got.size(), want.size());
    if (got.size() != want.size()) continue;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].after_buses, want[i].after_buses) << "report " << i;
      EXPECT_EQ(got[i].frames, want[i].frames) << "report " << i;
    }
  }
}

}  // namespace
