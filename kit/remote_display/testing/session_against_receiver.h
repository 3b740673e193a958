#pragma once

// A session's receiver for tests: the stand-in receiver on loopback whose
// media plane expects the configuration's accepted streams (configured
// directly, as an accepted OFFER would), and a real-time producer of
// picture and tone.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "kit/base/testing/log_capture.h"
#include "kit/remote_display/remote_display_audio_buffer.h"
#include "kit/remote_display/remote_display_configuration.h"
#include "kit/remote_display/remote_display_session.h"
#include "platform/dispatch/memory_pressure_source.h"
#include "tests/receiver/receiver_harness.h"
#include "tests/support/run_command.h"

namespace session_testing {

using beamtide::testing::MediaStream;
using beamtide::testing::ReceiverHarness;
using beamtide::testing::ReceiverOptions;

inline std::vector<uint8_t> Bytes(const LYRAes128Key& k) { return {k.bytes.begin(), k.bytes.end()}; }

inline uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The luma of the last picture of the receiver's video stream, decoded by
// ffmpeg (width × height bytes); empty when it did not decode.
inline std::vector<uint8_t> LastDecodedLuma(const std::string& path, int width, int height) {
  if (path.empty()) return {};
  const std::string command = "ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt yuv420p - 2>/dev/null";
  const std::string all = test_support::RunCommand(command);
  // Planar 4:2:0 as decoded, so the luma keeps the stream's range.
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t frame = luma + 2 * (static_cast<size_t>(width + 1) / 2) * ((height + 1) / 2);
  const size_t frames = all.size() / frame;
  if (frames == 0) return {};
  const auto* last = reinterpret_cast<const uint8_t*>(all.data()) + (frames - 1) * frame;
  return std::vector<uint8_t>(last, last + luma);
}

inline std::vector<uint8_t> LastDecodedLuma(ReceiverHarness& receiver, int width, int height) {
  return LastDecodedLuma(receiver.mediaOutputPath("video"), width, height);
}

// The receiver's sound decoded to mono float; empty when it did not decode.
inline std::vector<float> DecodedSound(ReceiverHarness& receiver) {
  const std::string path = receiver.mediaOutputPath("audio");
  if (path.empty()) return {};
  const std::string command =
      "ffmpeg -v error -i '" + path + "' -af 'pan=mono|c0=c0' -f f32le - 2>/dev/null";
  const std::string bytes = test_support::RunCommand(command);
  std::vector<float> samples(bytes.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// Upward zero crossings a second over the loud part of `samples`: a tone's
// frequency.
inline double ToneFrequency(const std::vector<float>& samples, double rate) {
  size_t first = 0, last = 0, crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0 && std::fabs(samples[i] - samples[i - 1]) > 0.01) {
      if (crossings++ == 0) first = i;
      last = i;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * rate / static_cast<double>(last - first);
}

// Peak signal-to-noise ratio of two equally long 8-bit planes (99 when equal).
inline double LumaPSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// The PSNR of the receiver's last decoded picture against `want` (its luma,
// width × height); 0 when nothing decoded.
inline double ReceivedLumaPSNR(ReceiverHarness& receiver, const std::vector<uint8_t>& want,
                               int width, int height) {
  auto got = LastDecodedLuma(receiver, width, height);
  EXPECT_EQ(got.size(), want.size()) << "the receiver's video decodes";
  return LumaPSNR(got, want);
}

class SessionAgainstReceiverTest : public ::testing::Test {
 protected:
  // A receiver whose media plane expects the configuration's streams (those
  // marked accepted), and the configuration pointing at it.
  void StartReceiver(bool audio, bool video, int resolution = 480) {
    config_ = LYRRemoteDisplayConfiguration::create();
    config_->videoStreamDescriptor()->setResolution(resolution);
    auto& a = *config_->audioStreamDescriptor();
    auto& v = *config_->videoStreamDescriptor();
    a.setAccepted(audio);
    v.setAccepted(video);
    a.setReceiverSsrc(a.ssrc() + 1);
    v.setReceiverSsrc(v.ssrc() + 1);
    ReceiverOptions options;
    if (audio) {
      MediaStream s = MediaStream::of("audio", a.ssrc(), a.receiverSsrc());
      s.aesKey = Bytes(a.aesKey());
      s.aesIvMask = Bytes(a.aesIvMask());
      options.streams.push_back(s);
    }
    if (video) {
      MediaStream s = MediaStream::of("video", v.ssrc(), v.receiverSsrc());
      s.aesKey = Bytes(v.aesKey());
      s.aesIvMask = Bytes(v.aesIvMask());
      options.streams.push_back(s);
    }
    std::string error;
    receiver_ = ReceiverHarness::start(options, &error);
    ASSERT_TRUE(receiver_) << error;
    config_->setIpv4Address(receiver_->host());
    config_->setPort(receiver_->mediaPort());
  }

  // Real time: frames at 30 fps and 1024-frame tone buffers, for `seconds`.
  void Stream(LYRRemoteDisplaySession& session, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t samples = 0;
    int frame = 0;
    const uint64_t start = NowNs();
    while (std::chrono::steady_clock::now() < end) {
      if (auto buffer = session.createPixelBuffer()) {
        EXPECT_EQ(buffer->width(), 848);
        std::memset(buffer->planeBaseAddress(0), 16 + (frame * 7) % 200,
                    buffer->planeBytesPerRow(0) * buffer->planeHeight(0));
        std::memset(buffer->planeBaseAddress(1), 128,
                    buffer->planeBytesPerRow(1) * buffer->planeHeight(1));
        session.enqueueVideoFrame(std::move(buffer), static_cast<double>(NowNs()) / 1e9);
      }
      ++frame;
      // Sound keeps pace with the wall clock.
      while (samples * 1'000'000'000ull / 48000 < NowNs() - start + 33'000'000) {
        auto buffer = session.newAudioBuffer();
        if (!buffer) break;
        for (uint32_t i = 0; i < 1024; ++i) {
          float v = static_cast<float>(0.3 * std::sin(2 * M_PI * 1000 * double(samples + i) / 48000));
          buffer->floatChannelData()[0][i] = buffer->floatChannelData()[1][i] = v;
        }
        LYRAudioTimeStamp pts;
        pts.hostTime = start + samples * 1'000'000'000ull / 48000;
        pts.flags = LYRAudioTimeStamp::kHostTimeValid;
        session.enqueueAudioBuffer(*buffer, pts);
        samples += 1024;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(33));  // the capture pace
    }
  }

  // The video sender drops frames for seconds after each memory warning,
  // and a loaded test machine stalls on memory often: these tests watch
  // media arrive, so their process hears only the warnings a test raises.
  // The process's monitor takes its source when the first session starts,
  // which is always inside a test.
  platform::dispatch::ScopedMemoryPressureForTesting memory_pressure_;
  std::shared_ptr<LYRRemoteDisplayConfiguration> config_;
  std::unique_ptr<ReceiverHarness> receiver_;
  LogCapture log_;
};

}  // namespace session_testing

using session_testing::SessionAgainstReceiverTest;
