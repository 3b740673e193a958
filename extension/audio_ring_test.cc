#include "extension/audio_ring.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "extension/audio_feed.h"
#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "platform/replaykit/sound_sources.h"

namespace {

platform::AudioStreamFormat Stereo16(double rate) {
  return platform::replaykit::Interleaved16Stereo(rate);
}

// Frames whose 4 bytes are the low bytes of their index.
std::vector<uint8_t> Frames(uint32_t first, uint32_t count) {
  std::vector<uint8_t> v(count * 4);
  for (uint32_t i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b) v[i * 4 + b] = static_cast<uint8_t>((first + i) >> (b * 2));
  }
  return v;
}

TEST(AudioRingTest, WrapsAroundTheEnd) {
  auto ring = AudioRing::create(Stereo16(48000));
  ASSERT_NE(ring, nullptr);
  // Bring the indices to 256 frames before the end through whole blocks.
  const uint32_t before_end = ring->capacity() - 256;
  std::vector<uint8_t> block(1024 * 4);
  uint32_t at = 0;
  while (at < before_end) {
    uint32_t n = std::min<uint32_t>(1024, before_end - at);
    auto data = Frames(at, n);
    ASSERT_TRUE(ring->write(data.data(), n, 0));
    ASSERT_TRUE(ring->read(block.data(), n, nullptr, nullptr));
    at += n;
  }
  // 512 frames: 256 at the end, 256 at the start.
  auto data = Frames(at, 512);
  ASSERT_TRUE(ring->write(data.data(), 512, 5000));
  EXPECT_EQ(ring->readable(), 512u);
  std::vector<uint8_t> out(512 * 4);
  uint64_t index = 0, host = 0;
  ASSERT_TRUE(ring->read(out.data(), 512, &index, &host));
  EXPECT_EQ(index, before_end);
  EXPECT_EQ(host, 5000u);
  EXPECT_EQ(out, data);
}

TEST(AudioRingTest, NeverOverwritesAndTimesEachBlockFromItsBuffer) {
  auto ring = AudioRing::create(Stereo16(48000), 4096);
  auto a = Frames(0, 3000);
  ASSERT_TRUE(ring->write(a.data(), 3000, 1'000'000'000));
  auto b = Frames(3000, 1000);
  ASSERT_TRUE(ring->write(b.data(), 1000, 2'000'000'000));
  EXPECT_FALSE(ring->write(b.data(), 97, 0)) << "4097 frames do not fit in 4096";
  EXPECT_EQ(ring->readable(), 4000u);

  std::vector<uint8_t> out(1024 * 4);
  uint64_t index = 0, host = 0;
  ASSERT_TRUE(ring->read(out.data(), 1024, &index, &host));
  EXPECT_EQ(host, 1'000'000'000u);
  ASSERT_TRUE(ring->read(out.data(), 1024, &index, &host));
  EXPECT_EQ(index, 1024u);
  EXPECT_EQ(host, 1'000'000'000ull + 1024ull * 1'000'000'000ull / 48000) << "extrapolated";
  ring->skip(1000);  // the oldest go
  ASSERT_TRUE(ring->read(out.data(), 900, &index, &host));
  EXPECT_EQ(index, 3048u);
  EXPECT_EQ(host, 2'000'000'000ull + 48ull * 1'000'000'000ull / 48000) << "from the second buffer";
  EXPECT_FALSE(ring->read(out.data(), 1024, &index, &host)) << "only 52 left";
  ring->skip(10'000);
  EXPECT_EQ(ring->readable(), 0u);

  EXPECT_EQ(AudioRing::create(platform::AudioStreamFormat::FloatPlanar(48000, 2)), nullptr)
      << "planar audio is not taken";
}

TEST(AudioRingTest, OneProducerAndOneConsumerAtOnce) {
  auto ring = AudioRing::create(Stereo16(48000), 8192);
  constexpr uint32_t kTotal = 200'000;
  std::thread producer([&] {
    uint32_t done = 0;
    while (done < kTotal) {
      uint32_t n = std::min<uint32_t>(441, kTotal - done);
      auto data = Frames(done, n);
      if (ring->write(data.data(), n, 1 + done)) done += n;
    }
  });
  std::vector<uint8_t> out(1000 * 4);
  uint32_t got = 0;
  while (got < kTotal - kTotal % 1000) {
    uint64_t index = 0;
    if (!ring->read(out.data(), 1000, &index, nullptr)) continue;
    ASSERT_EQ(index, got);
    ASSERT_EQ(out, Frames(got, 1000));
    got += 1000;
  }
  producer.join();
}

// The feed's ring at its default size, driven in virtual time at the
// cadence of the sound sources (48 kHz, 16-bit stereo, a buffer every
// 10 ms) and of the feed's consumer (a tick every 1024 frames at 44.1 kHz).
// While the consumer keeps time every frame offered is handed on in order;
// when it stalls for longer than the quarter second the feed keeps, the
// ring still takes every buffer, so what is handed on after the stall is
// the newest sound (the oldest goes), not sound from before the stall.
TEST(AudioRingTest, TheFeedsRingTakesTheSourcesCadenceAndALateConsumer) {
  constexpr double kRate = 48000;
  constexpr uint32_t kBufferFrames = 480;
  constexpr uint64_t kBufferNs = 10'000'000;
  const uint64_t start = 1'000'000'000'000;
  uint64_t now = start;
  auto feed = AudioFeed::create({true, true, [&] { return now; }});
  auto session = std::make_shared<FakeRemoteDisplaySession>();
  feed->setSession(session);

  uint64_t offered = 0;
  uint64_t delivered = 0;
  uint64_t next_buffer = now;
  uint64_t next_tick = now + AudioFeed::kTickNanoseconds;
  std::vector<uint64_t> block_times;  // host time of each block handed on
  auto offer = [&] {
    auto s = std::make_shared<platform::replaykit::BroadcastSample>();
    s->audioFormat = Stereo16(kRate);
    s->audioFrames = kBufferFrames;
    // Host time of the buffer's first frame: exactly where its frames sit.
    s->hostTime = start + static_cast<uint64_t>(std::llround(offered * 1e9 / kRate));
    s->audioData.assign(kBufferFrames * 4, 1);
    feed->offer(s, session);
    feed->drainForTesting();
    offered += kBufferFrames;
  };
  auto tick = [&] {
    feed->tickForTesting();
    for (auto& a : session->takeAudio()) {
      delivered += a.bus->frames();
      block_times.push_back(a.pts.hostTime);
    }
  };
  // Runs to `end`; the consumer ticks only when `ticking`.
  auto run = [&](uint64_t end, bool ticking) {
    for (;;) {
      const uint64_t t = ticking ? std::min(next_buffer, next_tick) : next_buffer;
      if (t > end) break;
      now = t;
      if (t == next_buffer) {
        offer();
        next_buffer += kBufferNs;
      } else {
        tick();
        next_tick += AudioFeed::kTickNanoseconds;
      }
    }
    now = end;
  };
  auto contiguous = [&](size_t from) {
    for (size_t i = from + 1; i < block_times.size(); ++i) {
      const double step = static_cast<double>(block_times[i] - block_times[i - 1]);
      if (std::abs(step - 1024 * 1e9 / kRate) > 1000) return false;
    }
    return true;
  };

  run(start + 5'000'000'000, true);
  EXPECT_EQ(delivered + static_cast<uint64_t>(feed->buffered()), offered) << "nothing lost at the cadence";
  EXPECT_GT(delivered, offered - 2 * 1024);
  EXPECT_TRUE(contiguous(0));

  // The consumer stalls for 0.4 s; the producer goes on.
  const uint64_t stall = now;
  run(stall + 400'000'000, false);
  EXPECT_EQ(delivered + static_cast<uint64_t>(feed->buffered()), offered) << "the ring refused sound";
  const size_t before = block_times.size();
  next_tick = now;
  run(now + 1'000'000'000, true);
  ASSERT_GT(block_times.size(), before);
  const uint64_t newest_kept = start + static_cast<uint64_t>(std::llround(offered * 1e9 / kRate));
  EXPECT_GT(block_times[before], stall) << "the sound from before the stall was dropped";
  EXPECT_GE(block_times[before] + 250'000'000 + AudioFeed::kTickNanoseconds, stall + 400'000'000)
      << "what comes after the stall is at most a quarter second old";
  EXPECT_TRUE(contiguous(before));
  EXPECT_LE(newest_kept - block_times.back(), 300'000'000u);
  feed->stop();
}

}  // namespace
