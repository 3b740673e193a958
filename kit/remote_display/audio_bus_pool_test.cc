/*
 * Tests the pool's sizing, its last-in first-out order and its lifetime, then the audio buffer
 * that wraps one pooled bus. Many checks compare raw channel addresses, because an address shows
 * which piece of the pool a bus was given. Small pools of one bus make it easy to see whether the
 * bus is still held or has come back.
 */
#include "kit/remote_display/audio_bus_pool.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kit/remote_display/remote_display_audio_buffer.h"

namespace {

TEST(AudioBusPoolTest, SizeFromDepthAndRate) {
  // 0.4 × 48000 / 1024 is 18.75, rounded up to 19 and tripled to 57.
  EXPECT_EQ(AudioBusPool::busCountFor(0.4, 48000), 57);
  EXPECT_EQ(AudioBusPool::busCountFor(0.4, 44100), 54);
}

TEST(AudioBusPoolTest, FiftySevenBusesThenNoneAndTheLastReturnedComesBackFirst) {
  auto pool = AudioBusPool::create(2, AudioBusPool::busCountFor(0.4, 48000));
  std::vector<std::unique_ptr<media::AudioBus>> out;
  for (int i = 0; i < 57; ++i) {
    auto bus = pool->take();
    ASSERT_NE(bus, nullptr) << i;
    EXPECT_EQ(bus->channels(), 2);
    EXPECT_EQ(bus->frames(), 1024);
    EXPECT_EQ(bus->channel(1), bus->channel(0) + 1024) << "channel after channel";
    out.push_back(std::move(bus));
  }
  EXPECT_EQ(pool->take(), nullptr) << "the 58th";
  EXPECT_EQ(pool->freeCount(), 0);
  // The addresses are saved before the buses are destroyed. Bus 3 goes back first and bus 10
  // second, so bus 10's memory is on top of the free list.
  float* second = out[10]->channel(0);
  float* first = out[3]->channel(0);
  out[3].reset();
  out[10].reset();
  // The temporary bus dies at the end of this statement and returns to the top, which is why the
  // next take yields the same address.
  EXPECT_EQ(pool->take()->channel(0), second) << "last in, first out";
  // (the bus taken above went straight back)
  auto again = pool->take();
  EXPECT_EQ(again->channel(0), second);
  // With the second address still held by "again", the one returned earlier is next in line.
  EXPECT_EQ(pool->take()->channel(0), first);
}

TEST(AudioBusPoolTest, BusesOutliveThePool) {
  auto pool = AudioBusPool::create(2, 3);
  auto bus = pool->take();
  std::weak_ptr<AudioBusPool> weak = pool;
  pool.reset();
  EXPECT_FALSE(weak.expired()) << "a bus on loan keeps its pool";
  // Writes the very last float of the bus, at offset 1024 + 1023 = 2047, while only the loan keeps
  // the memory alive.
  bus->channel(1)[1023] = 1.0f;
  bus.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(AudioBufferTest, ListFrameLengthAndReset) {
  auto pool = AudioBusPool::create(2, 1);
  auto buffer = LYRRemoteDisplayAudioBufferFerriteImpl::create(pool->take(), 1024, 48000);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->frameLength(), 1024u);
  EXPECT_EQ(buffer->frameCapacity(), 1024u);
  EXPECT_EQ(buffer->format().sample_rate, 48000);
  EXPECT_EQ(buffer->format().channels_per_frame, 2u);
  EXPECT_EQ(buffer->format().format_flags, 41u);
  ASSERT_NE(buffer->audioBufferList(), nullptr);
  ASSERT_EQ(buffer->audioBufferList()->size(), 2u);
  EXPECT_EQ((*buffer->audioBufferList())[1].data, buffer->floatChannelData()[1]);
  buffer->setFrameLength(452);
  // The byte size follows the frame length, not the capacity: 452 frames of 4-byte floats are 1808
  // bytes per channel.
  EXPECT_EQ((*buffer->audioBufferList())[0].byte_size, 452u * 4);
  EXPECT_EQ(pool->take(), nullptr) << "held by the buffer";

  // Resetting the buffer hands the bus to the caller with its shortened length, so the pool stays
  // empty until that bus is destroyed too.
  auto bus = buffer->reset();
  EXPECT_EQ(bus->frames(), 452);
  EXPECT_EQ(buffer->frameLength(), 0u);
  EXPECT_EQ(buffer->audioBufferList(), nullptr);
  EXPECT_EQ(buffer->floatChannelData(), nullptr);
  buffer->setFrameLength(10);  // harmless once empty
  bus.reset();
  EXPECT_NE(pool->take(), nullptr) << "returned when the bus went";

  // Released without enqueueing: the bus goes back.
  auto pool2 = AudioBusPool::create(1, 1);
  LYRRemoteDisplayAudioBufferFerriteImpl::create(pool2->take(), 1024, 44100).reset();
  EXPECT_EQ(pool2->freeCount(), 1);
  EXPECT_EQ(LYRRemoteDisplayAudioBufferFerriteImpl::create(nullptr, 1024, 48000), nullptr);
  // The statement runs in a child process, so the abort does not end the test run. The pool is a
  // temporary here, kept alive by its one bus, and 1025 is one frame over the capacity.
  EXPECT_DEATH(
      {
        auto b = LYRRemoteDisplayAudioBufferFerriteImpl::create(
            AudioBusPool::create(2, 1)->take(), 1024, 48000);
        b->setFrameLength(1025);
      },
      "frameLength <= _frameCapacity");
}

}  // namespace
