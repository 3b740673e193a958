#include "platform/audio/audio_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/adts_writer.h"
#include "tests/support/run_command.h"

namespace platform {
namespace {

constexpr double kPi = 3.14159265358979323846;

using test_support::RunCommand;

// No extension at the end: ffprobe must know the stream by its bytes.
std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

// Frequency by zero crossings and RMS level of a mono float signal.
void Measure(const std::vector<float>& s, double rate, double* frequency, double* rms) {
  int crossings = 0;
  double sum = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    sum += double(s[i]) * s[i];
  }
  *frequency = crossings / 2.0 / (s.size() / rate);
  *rms = std::sqrt(sum / s.size());
}

// A 1 kHz sine at half scale, 48 kHz stereo, through the converter and the
// ADTS writer; ffprobe and ffmpeg are the judges of what came out.
TEST(AacConverterTest, SineDecodesAsLcStereoAtTheAskedRate) {
  const double rate = 48000;
  AudioStreamFormat out_format;
  out_format.format_id = kAudioFormatMPEG4AAC;
  out_format.sample_rate = rate;
  out_format.channels_per_frame = 2;
  std::unique_ptr<AudioConverter> converter;
  ASSERT_EQ(kAudioOk, AudioConverter::create(AudioStreamFormat::FloatPlanar(rate, 2), out_format, &converter));
  ASSERT_EQ(kAudioOk, converter->setEncodeBitRate(128000));

  AudioStreamFormat described;
  ASSERT_EQ(kAudioOk, converter->currentOutputStreamDescription(&described));
  EXPECT_EQ(1024u, described.frames_per_packet);
  EXPECT_EQ(kAudioErrorBadProperty, converter->setEncodeBitRate(64000));  // already open
  uint32_t max_packet = 0;
  ASSERT_EQ(kAudioOk, converter->maximumOutputPacketSize(&max_packet));
  std::vector<uint8_t> cookie;
  ASSERT_EQ(kAudioOk, converter->compressionMagicCookie(&cookie));

  std::vector<uint8_t> adts;
  std::unique_ptr<AdtsWriter> writer;
  ASSERT_EQ(kAudioOk, AdtsWriter::create(described, [&adts](const uint8_t* d, size_t n) {
    adts.insert(adts.end(), d, d + n);
    return n;
  }, &writer));
  ASSERT_EQ(kAudioOk, writer->setMagicCookie(cookie));

  std::vector<float> left(1024), right(1024);
  std::vector<uint8_t> access_unit(max_packet);
  int64_t t = 0;
  const int kFrames = 94;  // about 2 s
  for (int f = 0; f < kFrames; ++f) {
    for (int i = 0; i < 1024; ++i, ++t) {
      left[i] = right[i] = static_cast<float>(0.5 * std::sin(2 * kPi * 1000 * t / rate));
    }
    // A few hostile samples: they must not poison the stream.
    if (f == 10) left[5] = NAN, right[7] = INFINITY, left[9] = -INFINITY;
    int calls = 0;
    auto input = [&](uint32_t* packets, AudioBufferList* data) -> int32_t {
      if (calls++) {
        *packets = 0;
        return kAudioNoMoreInputNow;
      }
      EXPECT_EQ(1024u, *packets);
      (*data)[0] = {1, *packets * 4, left.data()};
      (*data)[1] = {1, *packets * 4, right.data()};
      return kAudioOk;
    };
    AudioBufferList output = {{2, max_packet, access_unit.data()}};
    AudioPacketDescription description;
    uint32_t packets = 1;
    ASSERT_EQ(kAudioOk, converter->fillComplexBuffer(input, &packets, &output, &description));
    ASSERT_EQ(1u, packets) << "frame " << f;  // primed: one packet for every frame
    uint32_t written = 0;
    ASSERT_EQ(kAudioOk, writer->writePackets(&description, 1, access_unit.data(), output[0].byte_size, &written));
  }

  const std::string path = TempPath("sine.aac");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(adts.data()), adts.size());
  std::string probe = RunCommand("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels,bit_rate "
                          "-of default=nw=1 " + path + " 2>&1");
  EXPECT_NE(std::string::npos, probe.find("codec_name=aac")) << probe;
  EXPECT_NE(std::string::npos, probe.find("profile=LC")) << probe;
  EXPECT_NE(std::string::npos, probe.find("sample_rate=48000")) << probe;
  EXPECT_NE(std::string::npos, probe.find("channels=2")) << probe;
  // Decode without errors to mono float and measure the tone.
  const std::string raw = TempPath("sine.f32");
  std::string errors = RunCommand("ffmpeg -v error -y -i " + path + " -af 'pan=mono|c0=c0' -f f32le " + raw + " 2>&1");
  EXPECT_EQ("", errors);
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> decoded;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) decoded.push_back(v);
  ASSERT_GT(decoded.size(), size_t(rate));
  // Skip the priming frame and the edges.
  std::vector<float> middle(decoded.begin() + 4096, decoded.end() - 2048);
  double frequency, rms;
  Measure(middle, rate, &frequency, &rms);
  EXPECT_NEAR(1000, frequency, 5);
  EXPECT_NEAR(0.5 / std::sqrt(2.0), rms, 0.03);
  // Bit rate: about 128 kbit/s.
  double kbps = adts.size() * 8.0 / (kFrames * 1024 / rate) / 1000;
  EXPECT_NEAR(128, kbps, 20);
  std::remove(path.c_str());
  std::remove(raw.c_str());
}

// The encoder comes from libavcodec's static archive: an open AAC converter
// leaves the shared libavcodec, and with it every other codec's library,
// out of the process.
TEST(AacConverterTest, AnOpenEncoderMapsNoSharedCodecLibrary) {
  AudioStreamFormat out_format;
  out_format.format_id = kAudioFormatMPEG4AAC;
  std::unique_ptr<AudioConverter> converter;
  ASSERT_EQ(kAudioOk, AudioConverter::create(AudioStreamFormat::FloatPlanar(48000, 2), out_format, &converter));
  std::vector<uint8_t> cookie;
  ASSERT_EQ(kAudioOk, converter->compressionMagicCookie(&cookie));
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    for (const char* library : {"libavcodec.so", "libx265.so", "libdav1d.so", "libvpx.so"}) {
      EXPECT_EQ(std::string::npos, line.find(library)) << line;
    }
  }
}

TEST(AacConverterTest, InputCallbackEndingEarlyOrLyingIsNotAPacket) {
  std::unique_ptr<AudioConverter> converter;
  AudioStreamFormat aac;
  aac.format_id = kAudioFormatMPEG4AAC;
  ASSERT_EQ(kAudioOk, AudioConverter::create(AudioStreamFormat::FloatPlanar(44100, 1), aac, &converter));
  std::vector<float> samples(1024);
  std::vector<uint8_t> au(2048);
  AudioBufferList output = {{1, 2048, au.data()}};
  uint32_t packets = 1;
  // Half a frame, then no more: no packet, the status passes through.
  int calls = 0;
  auto half = [&](uint32_t* n, AudioBufferList* data) -> int32_t {
    if (calls++) {
      *n = 0;
      return kAudioNoMoreInputNow;
    }
    *n = 512;
    (*data)[0] = {1, 512 * 4, samples.data()};
    return kAudioOk;
  };
  EXPECT_EQ(kAudioNoMoreInputNow, converter->fillComplexBuffer(half, &packets, &output, nullptr));
  EXPECT_EQ(0u, packets);
  // A callback that claims more than its buffer holds.
  auto liar = [&](uint32_t* n, AudioBufferList* data) -> int32_t {
    (*data)[0] = {1, 4, samples.data()};
    *n = 512;
    return kAudioOk;
  };
  packets = 1;
  EXPECT_EQ(kAudioErrorBadBuffer, converter->fillComplexBuffer(liar, &packets, &output, nullptr));
  EXPECT_EQ(0u, packets);
  // Interleaved input cannot feed the encoder.
  AudioStreamFormat interleaved = AudioStreamFormat::FloatPlanar(44100, 2);
  interleaved.format_flags &= ~kAudioFormatFlagIsNonInterleaved;
  EXPECT_EQ(kAudioErrorUnsupportedFormat, AudioConverter::create(interleaved, aac, &converter));
}

// 44.1 kHz interleaved 16-bit stereo to 48 kHz float planar, as the audio
// input converts app sound for the session.
TEST(PcmConverterTest, ResamplesAndReinterleavesKeepingTheTone) {
  AudioStreamFormat in;
  in.sample_rate = 44100;
  in.format_id = kAudioFormatLinearPCM;
  in.format_flags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  in.bytes_per_packet = in.bytes_per_frame = 4;
  in.frames_per_packet = 1;
  in.channels_per_frame = 2;
  in.bits_per_channel = 16;
  std::unique_ptr<AudioConverter> converter;
  ASSERT_EQ(kAudioOk, AudioConverter::create(in, AudioStreamFormat::FloatPlanar(48000, 2), &converter));
  EXPECT_EQ(kAudioOk, converter->setPrimeMethod(AudioConverter::PrimeMethod::kNone));

  std::vector<float> left, right;
  int64_t t = 0;
  std::vector<int16_t> block(1024 * 2);
  for (int b = 0; b < 40; ++b) {
    for (int i = 0; i < 1024; ++i, ++t) {
      int16_t s = static_cast<int16_t>(16000 * std::sin(2 * kPi * 440 * t / 44100.0));
      block[2 * i] = s;
      block[2 * i + 1] = static_cast<int16_t>(-s);
    }
    bool given = false;
    auto input = [&](uint32_t* n, AudioBufferList* data) -> int32_t {
      if (given) {
        *n = 0;
        return kAudioNoMoreInputNow;
      }
      given = true;
      *n = 1024;
      (*data)[0] = {2, 1024 * 4, block.data()};
      return kAudioOk;
    };
    std::vector<float> l(2048), r(2048);
    AudioBufferList output = {{1, 2048 * 4, l.data()}, {1, 2048 * 4, r.data()}};
    uint32_t frames = 2048;
    EXPECT_EQ(kAudioNoMoreInputNow, converter->fillComplexBuffer(input, &frames, &output, nullptr));
    EXPECT_EQ(frames * 4, output[0].byte_size);
    left.insert(left.end(), l.begin(), l.begin() + frames);
    right.insert(right.end(), r.begin(), r.begin() + frames);
  }
  // 40 x 1024 input frames at 44.1 kHz is about 44,582 frames at 48 kHz,
  // less what the filter still holds.
  EXPECT_NEAR(40 * 1024 * 48000 / 44100.0, double(left.size()), 200);
  double frequency, rms;
  std::vector<float> middle(left.begin() + 2000, left.end() - 2000);
  Measure(middle, 48000, &frequency, &rms);
  EXPECT_NEAR(440, frequency, 3);
  EXPECT_NEAR(16000 / 32768.0 / std::sqrt(2.0), rms, 0.02);
  EXPECT_NEAR(-left[10000], right[10000], 1e-3);

  converter->reset();
  AudioStreamFormat big_endian = in;
  big_endian.format_flags |= kAudioFormatFlagIsBigEndian;
  EXPECT_EQ(kAudioErrorUnsupportedFormat,
            AudioConverter::create(big_endian, AudioStreamFormat::FloatPlanar(48000, 2), &converter));
}

}  // namespace
}  // namespace platform
