#include "platform/media/pixel_buffer_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(PixelBufferPoolTest, RecyclesMemoryReleasedOnAnyThread) {
  auto pool = PixelBufferPool::create(64, 32, PixelFormat::k420v);
  ASSERT_TRUE(pool);
  auto first = pool->createPixelBuffer();
  ASSERT_TRUE(first);
  uint8_t* memory = first->planeBaseAddress(0);
  EXPECT_EQ(1u, pool->outstandingCount());
  std::thread([b = std::move(first)]() mutable { b.reset(); }).join();
  EXPECT_EQ(1u, pool->freeCount());
  EXPECT_EQ(0u, pool->outstandingCount());
  auto second = pool->createPixelBuffer();
  EXPECT_EQ(memory, second->planeBaseAddress(0));
  EXPECT_EQ(64, second->width());
  EXPECT_EQ(PixelFormat::k420v, second->format());
}

TEST(PixelBufferPoolTest, BuffersOutliveThePoolAndFreeListIsBounded) {
  auto pool = PixelBufferPool::create(32, 32, PixelFormat::kI420);
  std::vector<std::shared_ptr<PixelBuffer>> buffers;
  for (size_t i = 0; i < PixelBufferPool::kMaxFreeBuffers + 4; ++i) buffers.push_back(pool->createPixelBuffer());
  buffers.resize(2);
  EXPECT_EQ(PixelBufferPool::kMaxFreeBuffers, pool->freeCount());
  pool.reset();
  // Released after the pool died: freed, not returned (LeakSanitizer and
  // AddressSanitizer check both ways).
  buffers.clear();
}

// A pool made for the frames in flight hands out no more than that many
// at once: the next asker gets none until one comes back, then gets the
// memory that came back; and no more blocks than that are kept free.
TEST(PixelBufferPoolTest, AtMostMaxBuffersAliveAndKeptFree) {
  auto pool = PixelBufferPool::create(64, 32, PixelFormat::k420v, 3);
  ASSERT_TRUE(pool);
  EXPECT_EQ(3u, pool->maxBuffers());
  std::vector<std::shared_ptr<PixelBuffer>> alive;
  for (int i = 0; i < 3; ++i) alive.push_back(pool->createPixelBuffer());
  for (const auto& b : alive) ASSERT_TRUE(b);
  EXPECT_FALSE(pool->createPixelBuffer()) << "a fourth while three are out";
  EXPECT_EQ(3u, pool->outstandingCount());
  uint8_t* returned = alive[1]->planeBaseAddress(0);
  alive.erase(alive.begin() + 1);
  auto again = pool->createPixelBuffer();
  ASSERT_TRUE(again);
  EXPECT_EQ(returned, again->planeBaseAddress(0));
  EXPECT_FALSE(pool->createPixelBuffer());
  alive.clear();
  again.reset();
  EXPECT_EQ(3u, pool->freeCount());
  EXPECT_EQ(0u, pool->outstandingCount());
}

// Threads taking at once never pass the cap together.
TEST(PixelBufferPoolTest, ManyThreadsNeverPassTheCap) {
  auto pool = PixelBufferPool::create(32, 16, PixelFormat::k420v, 2);
  std::atomic<int> alive{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto b = pool->createPixelBuffer();
        if (!b) continue;
        const int now = ++alive;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --alive;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(0u, pool->outstandingCount());
}

TEST(PixelBufferPoolTest, ManyThreadsTakeAndReturn) {
  auto pool = PixelBufferPool::create(32, 16, PixelFormat::k420v);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([pool] {
      for (int i = 0; i < 200; ++i) {
        auto b = pool->createPixelBuffer();
        ASSERT_TRUE(b);
        b->planeBaseAddress(0)[0] = static_cast<uint8_t>(i);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0u, pool->outstandingCount());
  EXPECT_FALSE(PixelBufferPool::create(0, 16, PixelFormat::k420v));
}

}  // namespace
}  // namespace platform
