/*
 * Feeds a continuous sine through the audio input into a fake session and inspects the buses,
 * stamps and drop reports that session collected. The fixture counts the frames fed so far, so
 * successive blocks join without a jump in phase. Taking audio or drops from the session between
 * steps separates what came before from what follows. Log lines are captured too, as some outcomes
 * show mainly there.
 */
#include "kit/remote_display/remote_display_audio_input.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "kit/base/testing/log_capture.h"
#include "kit/remote_display/testing/fake_remote_display_session.h"

namespace {

platform::AudioStreamFormat Interleaved16(double rate, uint32_t channels) {
  platform::AudioStreamFormat f;
  f.sample_rate = rate;
  f.format_id = platform::kAudioFormatLinearPCM;
  f.format_flags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
  // One packet is one frame across the channels: 4 bytes for 16-bit stereo.
  f.bytes_per_frame = f.bytes_per_packet = 2 * channels;
  f.frames_per_packet = 1;
  f.channels_per_frame = channels;
  f.bits_per_channel = 16;
  return f;
}

// `frames` of a 1 kHz sine as interleaved 16-bit stereo.
std::vector<int16_t> Sine(double rate, uint32_t frames, uint32_t start) {
  std::vector<int16_t> s(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    // The phase depends on start + i, so a block beginning at frame 1024 carries on where the one
    // before ended.
    auto v = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * (start + i) / rate));
    s[2 * i] = v;
    s[2 * i + 1] = static_cast<int16_t>(-v);
  }
  return s;
}

class AudioInputTest : public ::testing::Test {
 protected:
  void Enqueue(LYRRemoteDisplayAudioInput& input, uint32_t frames, LYRAudioTimeStamp pts) {
    auto samples = Sine(input.format().sample_rate, frames, fed_);
    fed_ += frames;
    // Interleaved stereo is one buffer of two channels. Its size is in bytes: 1024 frames are 2048
    // samples, or 4096 bytes. The samples need to live only until the call returns.
    platform::AudioBufferList list{{2, static_cast<uint32_t>(samples.size() * 2), samples.data()}};
    input.enqueueAudioBuffer(list, frames, pts);
  }
  std::shared_ptr<FakeRemoteDisplaySession> session_ = std::make_shared<FakeRemoteDisplaySession>();
  uint32_t fed_ = 0;
  LogCapture log_;
};

TEST_F(AudioInputTest, ConvertsInterleavedIntegersToPlanarFloatAtTheSessionRate) {
  auto input = LYRRemoteDisplayAudioInput::create(session_, Interleaved16(44100, 2));
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->outputFormat().sample_rate, 48000);
  EXPECT_EQ(input->outputFormat().format_flags, 41u);
  const uint64_t t0 = 5'000'000'000;
  for (int i = 0; i < 20; ++i) {
    LYRAudioTimeStamp pts;
    pts.flags = LYRAudioTimeStamp::kSampleTimeValid | LYRAudioTimeStamp::kHostTimeValid;
    // Stamps advance by exactly the 1024 frames fed, so the converter is not reset, as the log
    // check at the end confirms.
    pts.sampleTime = i * 1024.0;
    pts.hostTime = t0 + static_cast<uint64_t>(i * 1024 * 1e9 / 44100);
    Enqueue(*input, 1024, pts);
  }
  auto audio = session_->takeAudio();
  uint64_t produced = 0;
  ASSERT_FALSE(audio.empty());
  for (const auto& a : audio) {
    // Each bus must start at the sum of the lengths before it, across calls as well as within one.
    EXPECT_EQ(a.pts.sampleTime, static_cast<double>(produced)) << "running output count";
    EXPECT_TRUE(a.pts.flags & LYRAudioTimeStamp::kHostTimeValid);
    produced += static_cast<uint64_t>(a.bus->frames());
  }
  // 20 × 1024 at 44.1 kHz is about 22,291 frames at 48 kHz (less the
  // resampler's delay).
  EXPECT_NEAR(static_cast<double>(produced), 20 * 1024 * 48000.0 / 44100, 200);
  EXPECT_EQ(audio.front().pts.hostTime, t0);
  // Channel 1 is channel 0 negated: the channels stay apart.
  const auto& mid = audio[audio.size() / 2].bus;
  double peak = 0;
  for (int i = 0; i < mid->frames(); ++i) {
    EXPECT_NEAR(mid->channel(1)[i], -mid->channel(0)[i], 1e-3);
    peak = std::max(peak, std::fabs(double(mid->channel(0)[i])));
  }
  // An amplitude of 10000 out of 32768 is about 0.305 in float.
  EXPECT_NEAR(peak, 10000.0 / 32768, 0.02);
  EXPECT_FALSE(log_.contains("discontinuity"));
}

TEST_F(AudioInputTest, ADiscontinuityResetsTheOutputCount) {
  auto input = LYRRemoteDisplayAudioInput::create(session_, Interleaved16(48000, 2));
  ASSERT_NE(input, nullptr);
  LYRAudioTimeStamp pts;
  pts.flags = LYRAudioTimeStamp::kSampleTimeValid;
  // The stamp's time is still 0, which is also what a new input expects, so no discontinuity is
  // logged.
  Enqueue(*input, 1024, pts);
  pts.sampleTime = 1024;
  Enqueue(*input, 1024, pts);
  EXPECT_FALSE(log_.contains("discontinuity"));
  // Empties the session so that the front bus checked below is the first one after the reset.
  session_->takeAudio();
  // After two blocks the input expects 2048, so this value forces a reset.
  pts.sampleTime = 9999;  // frames were lost
  Enqueue(*input, 1024, pts);
  EXPECT_TRUE(log_.contains("Sample time discontinuity detected. Resetting converter."));
  auto audio = session_->takeAudio();
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(audio.front().pts.sampleTime, 0) << "the output count starts again";
}

TEST_F(AudioInputTest, AnEmptyPoolOrAGoneSessionDropsTheAudio) {
  // The session has a single buffer to give, and the fake keeps it once the first block is
  // enqueued. The second block finds none before the converter has taken any input, so all 1024
  // frames are lost.
  auto small = std::make_shared<FakeRemoteDisplaySession>(LYRRemoteDisplayConfiguration::create(), 1);
  auto input = LYRRemoteDisplayAudioInput::create(small, Interleaved16(48000, 2));
  ASSERT_NE(input, nullptr);
  Enqueue(*input, 1024, {});
  Enqueue(*input, 1024, {});
  EXPECT_TRUE(log_.contains("Failed to acquire audio buffer. Dropping audio."));
  EXPECT_EQ(small->takeAudio().size(), 1u);
  // The session is told, so the stream's clock skips the lost block.
  const auto dropped = small->takeDropped();
  ASSERT_EQ(dropped.size(), 1u);
  // The report comes after the one bus that was sent, which places the gap correctly in the
  // stream. Both rates are 48000 Hz, so the frame count is unchanged.
  EXPECT_EQ(dropped[0].after_buses, 1u);
  EXPECT_EQ(dropped[0].frames, 1024u);

  auto lonely = LYRRemoteDisplayAudioInput::create(session_, Interleaved16(48000, 2));
  // The input holds the session weakly, so dropping the fixture's pointer ends it.
  session_.reset();
  EXPECT_EQ(lonely->session(), nullptr);
  Enqueue(*lonely, 1024, {});  // dropped quietly
}

TEST_F(AudioInputTest, OnlyLinearPcmIsAccepted) {
  auto aac = Interleaved16(48000, 2);
  aac.format_id = platform::kAudioFormatMPEG4AAC;
  try {
    LYRRemoteDisplayAudioInput::create(session_, aac);
    // Reached only if create() did not throw.
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    // The code has four characters, so the message ends in a space.
    EXPECT_STREQ(e.what(), "Input format must be linar PCM: mFormatID=aac ");
  }
  // Still linear PCM, so it passes the format check that throws. The converter then refuses 12-bit
  // floats, and that failure gives nullptr and a log line instead of an exception.
  auto odd = Interleaved16(48000, 2);
  odd.bits_per_channel = 12;
  odd.format_flags = platform::kAudioFormatFlagIsFloat;
  EXPECT_EQ(LYRRemoteDisplayAudioInput::create(session_, odd), nullptr);
  EXPECT_TRUE(log_.contains("AudioConverterNew failed"));
}

}  // namespace
