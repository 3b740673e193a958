/*
 * Checks channel layout, sample conversion, wrappers and range limits of AudioBus with small
 * buffers whose expected values can be worked out by hand. The death tests run their statement in
 * a child process, so the buses stay usable afterwards.
 */
#include "media/base/audio_bus.h"

#include <gtest/gtest.h>

#include <cmath>

namespace media {
namespace {

TEST(AudioBusTest, ChannelsStartAligned) {
  auto bus = AudioBus::Create(3, 5);
  EXPECT_EQ(3, bus->channels());
  EXPECT_EQ(5, bus->frames());
  // Five frames are padded to eight floats, which puts the channels 8 and 16 floats from the
  // start.
  EXPECT_EQ(bus->channel(0) + 8, bus->channel(1));
  EXPECT_EQ(bus->channel(0) + 16, bus->channel(2));
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(bus->channel(0)) % 16);
  EXPECT_FALSE(bus->is_wrapper());
  EXPECT_DEATH(AudioBus::Create(33, 5), "Check failed");
  EXPECT_DEATH(AudioBus::Create(1, 0), "Check failed");
}

TEST(AudioBusTest, InterleavesWithClampingPerSampleSize) {
  auto bus = AudioBus::Create(1, 5);
  // Both limits, a middle value of each sign, and NaN.
  const float in[] = {-1.0f, -0.5f, 0.5f, 1.0f, NAN};
  for (int i = 0; i < 5; ++i) bus->channel(0)[i] = in[i];
  int16_t s16[5];
  bus->ToInterleavedPartial(0, 5, 2, s16);
  EXPECT_EQ(-32768, s16[0]);
  EXPECT_EQ(-16384, s16[1]);
  EXPECT_EQ(16383, s16[2]);
  EXPECT_EQ(32767, s16[3]);
  EXPECT_EQ(0, s16[4]);
  uint8_t u8[4];
  bus->ToInterleavedPartial(0, 4, 1, u8);
  EXPECT_EQ(0, u8[0]);
  EXPECT_EQ(64, u8[1]);
  EXPECT_EQ(191, u8[2]);
  EXPECT_EQ(255, u8[3]);
  int32_t s32[2];
  // Starts at frame 2, so s32[0] is 0.5 * 2^31.
  bus->ToInterleavedPartial(2, 2, 4, s32);
  EXPECT_EQ(1073741824, s32[0]);
  EXPECT_EQ(INT32_MAX, s32[1]);
  uint8_t odd[6] = {1, 1, 1, 1, 1, 1};
  bus->ToInterleavedPartial(0, 2, 3, odd);
  for (uint8_t b : odd) EXPECT_EQ(0, b);

  auto stereo = AudioBus::Create(2, 3);
  for (int i = 0; i < 3; ++i) stereo->channel(0)[i] = 0.0f, stereo->channel(1)[i] = 0.5f;
  int16_t lr[4];
  // Skips frame 0 and writes left, right, left, right.
  stereo->ToInterleavedPartial(1, 2, 2, lr);
  EXPECT_EQ(0, lr[0]);
  EXPECT_EQ(16383, lr[1]);
}

TEST(AudioBusTest, WrappersAndPartialCopies) {
  auto source = AudioBus::Create(2, 8);
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 8; ++i) source->channel(ch)[i] = ch * 100 + i;
  auto wrapper = AudioBus::CreateWrapper(2);
  EXPECT_TRUE(wrapper->is_wrapper());
  EXPECT_EQ(0, wrapper->frames());
  wrapper->SetChannelData(0, source->channel(0));
  wrapper->SetChannelData(1, source->channel(1));
  wrapper->set_frames(8);
  auto dest = AudioBus::Create(2, 4);
  dest->Zero();
  // Frames 5 to 7 land at 1 to 3, leaving frame 0 at zero.
  wrapper->CopyPartialFramesTo(5, 3, 1, dest.get());
  EXPECT_EQ(0.0f, dest->channel(0)[0]);
  EXPECT_EQ(5.0f, dest->channel(0)[1]);
  EXPECT_EQ(107.0f, dest->channel(1)[3]);
  // source owns its memory, so the wrapper check fires before the null check.
  EXPECT_DEATH(source->SetChannelData(0, nullptr), "Check failed");
  // 6 + 3 exceeds the 8 source frames.
  EXPECT_DEATH(wrapper->CopyPartialFramesTo(6, 3, 0, dest.get()), "Check failed");
}

}  // namespace
}  // namespace media
