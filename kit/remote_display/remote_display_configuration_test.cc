/*
 * Checks a configuration and its two descriptors through their public setters and getters:
 * defaults, derived values, refusals, SSRC arithmetic, copying and failed random reads. No test
 * hands a configuration on to another, so their order does not matter for settings. The random
 * source is the one thing shared beyond a test: the last one swaps it and has to put it back.
 */
#include "kit/remote_display/remote_display_configuration.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(RemoteDisplayConfigurationTest, FreshConfigurationHasTheDefaults) {
  auto c = LYRRemoteDisplayConfiguration::create();
  EXPECT_EQ(c->targetDelay(), 100);
  EXPECT_FALSE(c->ipv4Address());
  EXPECT_EQ(c->port(), 0);
  const auto& a = *c->audioStreamDescriptor();
  EXPECT_EQ(a.rtpPayloadType(), 127u);
  EXPECT_EQ(a.channels(), 2);
  EXPECT_EQ(a.sampleRate(), 48000);
  EXPECT_EQ(a.receiverSsrc(), 0u);
  EXPECT_FALSE(a.adaptivePlayoutDelay());
  const auto& v = *c->videoStreamDescriptor();
  EXPECT_EQ(v.rtpPayloadType(), 96u);
  EXPECT_EQ(v.width(), 1280u);
  EXPECT_EQ(v.height(), 720u);
  EXPECT_EQ(v.frameRate(), 30);
  EXPECT_EQ(v.rationalFrameRate(), (LYRRationalNumber{30000, 1000}));
  EXPECT_EQ(v.maxKeyframeInterval(), 240);
  EXPECT_EQ(v.maxKeyframeIntervalDuration(), 240.0f);
  EXPECT_EQ(v.quality(), 0.5f);
  EXPECT_EQ(v.maxNumberOfVideoBuffersUsed(), 0);
  EXPECT_FALSE(v.disableAdaptiveBitrate());
  EXPECT_EQ(v.ssrc(), a.ssrc() + 2);
  EXPECT_GE(a.ssrc(), 1u);
  // The largest SSRC the generator can give is the modulus less one, so adding 2 for video cannot
  // wrap a uint32_t.
  EXPECT_LE(a.ssrc(), 2147483646u);
  EXPECT_TRUE(c->hasRandomKeys());

  auto d = LYRRemoteDisplayConfiguration::create();
  // Six values give 15 pairs, which set key against mask, audio against video and one
  // configuration against another. A source that repeated itself in any of these ways would show
  // up as an equal pair.
  const LYRAes128Key keys[] = {a.aesKey(), a.aesIvMask(), v.aesKey(), v.aesIvMask(),
                               d->audioStreamDescriptor()->aesKey(),
                               d->videoStreamDescriptor()->aesIvMask()};
  for (size_t i = 0; i < std::size(keys); ++i) {
    for (size_t j = i + 1; j < std::size(keys); ++j) EXPECT_NE(keys[i], keys[j]) << i << "," << j;
  }
}

TEST(RemoteDisplayConfigurationTest, DerivedSizesAndRates) {
  // The configuration is a temporary that dies with this statement; auto copies the shared_ptr, so
  // the descriptor outlives it.
  auto v = LYRRemoteDisplayConfiguration::create()->videoStreamDescriptor();
  struct Case {
    int32_t resolution;
    uint32_t width;
  } sizes[] = {{480, 848}, {720, 1280}, {1080, 1920}};
  // The width follows from the height. 720 and 1080 give exact 16:9 widths, while 480 would give
  // 853.3 and is held to 848, a multiple of 16.
  for (const Case& c : sizes) {
    SCOPED_TRACE(c.resolution);
    v->setResolution(c.resolution);
    EXPECT_EQ(v->width(), c.width);
    EXPECT_EQ(v->height(), static_cast<uint32_t>(c.resolution));
  }
  // The rate becomes a fraction over 1000, so 24 reads back as 24000/1000.
  for (int32_t rate : {15, 24, 25, 30, 60}) {
    v->setFrameRate(rate);
    EXPECT_EQ(v->rationalFrameRate(),
              (LYRRationalNumber{static_cast<uint32_t>(rate) * 1000, 1000}));
  }
}

// The cases share one configuration and run in table order, so a kept value may come from an
// earlier row: delay 0 is refused and leaves the 400 accepted just before it. Messages with a
// float show six decimals, as in 1.500000. NaN has its own row because every ordered comparison
// with it is false, so a check that only looked for values below 0 or above 1 would let it
// through.
TEST(RemoteDisplayConfigurationTest, ValidatedSettersRefuseWithTheirMessageAndKeepTheValue) {
  auto c = LYRRemoteDisplayConfiguration::create();
  auto& a = *c->audioStreamDescriptor();
  auto& v = *c->videoStreamDescriptor();
  struct Case {
    const char* name;
    std::function<void()> set;
    std::function<double()> get;
    double kept;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"delay 200", [&] { c->setTargetDelay(200); }, [&] { return c->targetDelay(); }, 100,
       "Invalid target delay (200)."},
      {"delay 400", [&] { c->setTargetDelay(400); }, [&] { return c->targetDelay(); }, 400,
       nullptr},
      {"delay 0", [&] { c->setTargetDelay(0); }, [&] { return c->targetDelay(); }, 400,
       "Invalid target delay (0)."},
      {"rate 32000", [&] { a.setSampleRate(32000); }, [&] { return a.sampleRate(); }, 48000,
       "Invalid sample rate (32000)."},
      {"rate 44100", [&] { a.setSampleRate(44100); }, [&] { return a.sampleRate(); }, 44100,
       nullptr},
      {"resolution 360", [&] { v.setResolution(360); }, [&] { return v.resolution(); }, 720,
       "Invalid resolution (360)."},
      {"resolution -1", [&] { v.setResolution(-1); }, [&] { return v.resolution(); }, 720,
       "Invalid resolution (-1)."},
      {"frame rate 20", [&] { v.setFrameRate(20); }, [&] { return v.frameRate(); }, 30,
       "Invalid frame rate (20)."},
      {"frame rate 60", [&] { v.setFrameRate(60); }, [&] { return v.frameRate(); }, 60, nullptr},
      {"quality 1.5", [&] { v.setQuality(1.5f); }, [&] { return v.quality(); }, 0.5,
       "Invalid quality (1.500000)."},
      {"quality NaN", [&] { v.setQuality(std::nanf("")); }, [&] { return v.quality(); }, 0.5,
       "Invalid quality (nan)."},
      {"quality 0", [&] { v.setQuality(0.0f); }, [&] { return v.quality(); }, 0.0, nullptr},
      {"quality 1", [&] { v.setQuality(1.0f); }, [&] { return v.quality(); }, 1.0, nullptr},
      {"quality -0.01", [&] { v.setQuality(-0.01f); }, [&] { return v.quality(); }, 1.0,
       "Invalid quality (-0.010000)."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.message == nullptr) {
      EXPECT_NO_THROW(k.set());
    } else {
      try {
        k.set();
        // Reached only when the setter did not throw. The failure is not fatal, so the value check
        // below and the remaining rows still run.
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), k.message);
      }
    }
    // Runs after refusals too, which catches a setter that stores first and throws afterwards.
    EXPECT_DOUBLE_EQ(k.get(), k.kept);
  }
}

TEST(RemoteDisplayConfigurationTest, SsrcSeeding) {
  struct Case {
    uint32_t random;
    uint32_t ssrc;
  } cases[] = {
      {0, 48271},                 // seed 0 becomes 1
      {2147483647u, 48271},       // the modulus itself is 0 too
      {1, 48271},
      {2, 96542},
      {4294967295u, 48271},       // 2^32 − 1 ≡ 1 (mod 2^31 − 1)
      {2147483646u, 2147483647u - 48271},  // −1 × 48271
      {123456789, static_cast<uint32_t>(123456789ull * 48271 % 2147483647)},
  };
  // The last row needs 64-bit arithmetic: 123456789 × 48271 is 5959382661819, which leaves
  // 115541394, and a product cut to 32 bits would give something else.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.random);
    EXPECT_EQ(LYRRemoteDisplayConfiguration::ssrcForRandomValue(c.random), c.ssrc);
  }
}

// Nearly every setting is moved off its default first, since a field that copy() forgot would
// otherwise still compare equal.
TEST(RemoteDisplayConfigurationTest, CopyCarriesEverythingButAdaptivePlayoutDelay) {
  auto c = LYRRemoteDisplayConfiguration::create();
  c->setTargetDelay(400);
  c->setIpv4Address("10.1.2.3");
  c->setPort(50000);
  auto& a = *c->audioStreamDescriptor();
  auto& v = *c->videoStreamDescriptor();
  a.setSampleRate(44100);
  a.setReceiverSsrc(7);
  a.setBitrate(9);
  a.setAdaptivePlayoutDelay(true);
  v.setAdaptivePlayoutDelay(true);
  v.setResolution(1080);
  v.setFrameRate(60);
  v.setQuality(0.25f);
  v.setDisableAdaptiveBitrate(true);
  v.setMaxKeyframeInterval(10);
  v.setMaxKeyframeIntervalDuration(2.5f);
  v.setMaxNumberOfVideoBuffersUsed(3);
  v.setRtpPayloadType(100);

  auto k = c->copy();
  EXPECT_NE(k.get(), c.get());
  // Separate descriptor objects, so a later change to the copy's audio settings does not reach the
  // original.
  EXPECT_NE(k->audioStreamDescriptor().get(), &a);
  EXPECT_EQ(k->targetDelay(), 400);
  EXPECT_EQ(k->ipv4Address(), "10.1.2.3");
  EXPECT_EQ(k->port(), 50000);
  const auto& ka = *k->audioStreamDescriptor();
  const auto& kv = *k->videoStreamDescriptor();
  EXPECT_EQ(ka.sampleRate(), 44100);
  EXPECT_EQ(ka.receiverSsrc(), 7u);
  EXPECT_EQ(ka.bitrate(), 9u);
  // The copy's constructor makes descriptors of its own first; equal SSRCs and keys prove that
  // these were replaced by copies of the originals.
  EXPECT_EQ(ka.ssrc(), a.ssrc());
  EXPECT_EQ(ka.aesKey(), a.aesKey());
  EXPECT_EQ(ka.aesIvMask(), a.aesIvMask());
  // Both flags were set to true on the originals, so false here shows that they were left behind.
  EXPECT_FALSE(ka.adaptivePlayoutDelay());
  EXPECT_FALSE(kv.adaptivePlayoutDelay());
  EXPECT_EQ(kv.resolution(), 1080);
  EXPECT_EQ(kv.frameRate(), 60);
  EXPECT_EQ(kv.quality(), 0.25f);
  EXPECT_TRUE(kv.disableAdaptiveBitrate());
  EXPECT_EQ(kv.maxKeyframeInterval(), 10);
  EXPECT_EQ(kv.maxKeyframeIntervalDuration(), 2.5f);
  EXPECT_EQ(kv.maxNumberOfVideoBuffersUsed(), 3);
  EXPECT_EQ(kv.rtpPayloadType(), 100u);
  EXPECT_EQ(kv.ssrc(), v.ssrc());
  EXPECT_EQ(kv.aesKey(), v.aesKey());
}

TEST(RemoteDisplayConfigurationTest, AFailedRandomReadIsKeptNotHiddenBehindAZeroKey) {
  struct Case {
    const char* name;
    LYRRandomBytesFunction random;
  } cases[] = {
      {"every read fails", [](uint8_t*, size_t) { return false; }},
      {"reads after the first fail",
       [](uint8_t* out, size_t size) {
         // The static count lives across calls, so only the very first returns true. The bytes are
         // filled in either way, which leaves the return value as the only sign of failure.
         static int calls = 0;
         std::fill(out, out + size, 0xAB);
         return calls++ == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LYRRandomBytesFunction old = LYRSetRandomBytesFunctionForTesting(c.random);
    auto config = LYRRemoteDisplayConfiguration::create();
    // Restored before copy() runs below. The copy's constructor therefore draws from the working
    // source, and its false can only have come from the original descriptors.
    LYRSetRandomBytesFunctionForTesting(old);
    EXPECT_FALSE(config->hasRandomKeys());
    EXPECT_FALSE(config->copy()->hasRandomKeys());
  }
  // With the old source back, a new configuration has random keys again: the failure belongs to
  // the descriptors made during it.
  EXPECT_TRUE(LYRRemoteDisplayConfiguration::create()->hasRandomKeys());
  // The twelve bytes not listed are zero-initialized, and each byte takes two uppercase digits, so
  // 0x01 keeps its leading zero and the text has 32 digits.
  EXPECT_EQ(LYRAes128KeyToHexString(LYRAes128Key{{0x00, 0x01, 0xAB, 0xFF}}),
            "0001ABFF000000000000000000000000");
}

}  // namespace
