/*
 * Feeds the writer small formats and packets and checks the bytes or status that come back. One
 * test compares a complete header with literal bytes; the other covers formats that create refuses
 * and descriptions that writePackets refuses before it writes anything.
 */
#include "platform/audio/adts_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace platform {
namespace {

// Sets just the fields that create reads.
AudioStreamFormat Aac(double rate, uint32_t channels) {
  AudioStreamFormat f;
  f.sample_rate = rate;
  f.format_id = kAudioFormatMPEG4AAC;
  f.channels_per_frame = channels;
  return f;
}

TEST(AdtsWriterTest, HeaderFieldsAndPayload) {
  std::vector<uint8_t> out;
  std::unique_ptr<AdtsWriter> writer;
  ASSERT_EQ(kAudioOk, AdtsWriter::create(Aac(48000, 2), [&out](const uint8_t* d, size_t n) {
    out.insert(out.end(), d, d + n);
    return n;
  }, &writer));
  // Only the first byte is used: 0x11 >> 3 is object type 2.
  ASSERT_EQ(kAudioOk, writer->setMagicCookie({0x11, 0x90}));  // LC, 48 kHz, stereo
  std::vector<uint8_t> payload(100, 0xAB);
  AudioPacketDescription d{0, 0, 100};
  uint32_t written = 0;
  ASSERT_EQ(kAudioOk, writer->writePackets(&d, 1, payload.data(), payload.size(), &written));
  EXPECT_EQ(1u, written);
  ASSERT_EQ(107u, out.size());
  // Sync word, MPEG-4, no CRC; LC (1), index 3 (48 kHz), 2 channels;
  // length 107; buffer fullness 0x7FF; one raw data block.
  const uint8_t expected[7] = {0xFF, 0xF1, 0x4C, 0x80, 0x0D, 0x7F, 0xFC};
  // The length 107 counts the header and is split over three bytes: its top bits are 0, 107 >> 3
  // is 0x0D, and the low bits 3 give 0x60 | 0x1F = 0x7F.
  EXPECT_EQ(std::vector<uint8_t>(expected, expected + 7), std::vector<uint8_t>(out.begin(), out.begin() + 7));
  EXPECT_EQ(0xAB, out.back());
}

TEST(AdtsWriterTest, RefusesWhatAdtsCannotCarry) {
  auto sink = [](const uint8_t*, size_t n) { return n; };
  std::unique_ptr<AdtsWriter> writer;
  struct Row {
    const char* name;
    AudioStreamFormat format;
  } rows[] = {{"rate without an index", Aac(47999, 2)}, {"8 channels", Aac(48000, 8)},
              {"not AAC", AudioStreamFormat::FloatPlanar(48000, 2)}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_NE(kAudioOk, AdtsWriter::create(r.format, sink, &writer));
  }
  ASSERT_EQ(kAudioOk, AdtsWriter::create(Aac(44100, 1), sink, &writer));
  EXPECT_EQ(4, AdtsWriter::FrequencyIndex(44100));
  std::vector<uint8_t> payload(10);
  uint32_t written = 0;
  // Offset 5 plus 6 bytes ends at 11, one past the 10 given.
  AudioPacketDescription beyond{5, 0, 6};
  EXPECT_EQ(kAudioErrorBadBuffer, writer->writePackets(&beyond, 1, payload.data(), payload.size(), &written));
  // This one lies within its data, but 9007 bytes with the header exceed the 8191 limit.
  AudioPacketDescription huge{0, 0, 9000};
  std::vector<uint8_t> big(9000);
  EXPECT_EQ(kAudioErrorBadBuffer, writer->writePackets(&huge, 1, big.data(), big.size(), &written));
  EXPECT_EQ(0u, written);
}

}  // namespace
}  // namespace platform
