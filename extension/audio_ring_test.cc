#include "extension/audio_ring.h"

#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
  // Bring the indices to 1,048,320 through whole blocks.
  std::vector<uint8_t> block(1024 * 4);
  uint32_t at = 0;
  while (at < 1'048'320) {
    uint32_t n = std::min<uint32_t>(1024, 1'048'320 - at);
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
  EXPECT_EQ(index, 1'048'320u);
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

}  // namespace
