// The Metal-style interface's command queue on the machine's Vulkan device
// (lavapipe in CI): completion order and completion of failed buffers.
#include "platform/gpu/metal_device.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace platform::gpu;

// Buffers committed back to back complete in commit order, one at a time,
// failed ones (an incomplete pass) in their turn too: a producer that
// enqueues a frame from each handler must see its frames in order.
TEST(MetalCommandQueueTest, HandlersRunOneAtATimeInCommitOrder) {
  auto device = MTLDevice::createSystemDefaultDevice();
  if (!device) GTEST_SKIP() << "no Vulkan device";
  auto queue = device->newCommandQueue();
  auto target = device->newTexture(MTLPixelFormat::kRGBA8Unorm, 4, 4);
  ASSERT_NE(target, nullptr);

  std::mutex mutex;
  std::vector<int> order;
  std::vector<bool> failed;
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  constexpr int kBuffers = 60;
  std::shared_ptr<MTLCommandBuffer> last;
  for (int i = 0; i < kBuffers; ++i) {
    auto cb = queue->commandBuffer();
    ASSERT_NE(cb, nullptr);
    if (i % 5 == 2) {
      // A pass with no pipeline or draw: the buffer reports an error.
      auto encoder = cb->renderCommandEncoderWithDescriptor({target});
      ASSERT_NE(encoder, nullptr);
      encoder->endEncoding();
    }
    cb->addCompletedHandler([&, i](MTLCommandBuffer& done) {
      if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
      {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(i);
        failed.push_back(done.status() == MTLCommandBufferStatus::kError);
      }
      running.fetch_sub(1);
    });
    cb->commit();
    last = cb;
  }
  last->waitUntilCompleted();

  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(order.size(), static_cast<size_t>(kBuffers));
  for (int i = 0; i < kBuffers; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_EQ(failed[i], i % 5 == 2) << i;
  }
  EXPECT_EQ(overlaps.load(), 0);
}

// A buffer committed on a queue that is gone still completes.
TEST(MetalCommandQueueTest, ABufferOutlivesItsQueue) {
  auto device = MTLDevice::createSystemDefaultDevice();
  if (!device) GTEST_SKIP() << "no Vulkan device";
  auto queue = device->newCommandQueue();
  auto cb = queue->commandBuffer();
  ASSERT_NE(cb, nullptr);
  std::atomic<bool> ran{false};
  cb->addCompletedHandler([&](MTLCommandBuffer&) { ran = true; });
  cb->commit();
  queue.reset();
  cb->waitUntilCompleted();
  EXPECT_TRUE(ran);
  EXPECT_EQ(cb->status(), MTLCommandBufferStatus::kCompleted);
}

// A buffer's Vulkan objects are gone by the time a waiter hears that it
// completed. The queue's thread may hold the buffer's last reference; had it
// released the objects after the waiter went on, a process that ends right
// then would leave the driver's objects half torn down (the leak checker
// reported them at exit).
TEST(MetalCommandQueueTest, ACompletedBufferHoldsNoGpuObjects) {
  auto device = MTLDevice::createSystemDefaultDevice();
  if (!device) GTEST_SKIP() << "no Vulkan device";
  auto queue = device->newCommandQueue();
  auto target = device->newTexture(MTLPixelFormat::kRGBA8Unorm, 4, 4);
  ASSERT_NE(target, nullptr);
  for (bool withPass : {false, true}) {
    auto cb = queue->commandBuffer();
    ASSERT_NE(cb, nullptr);
    if (withPass) {
      auto encoder = cb->renderCommandEncoderWithDescriptor({target});
      ASSERT_NE(encoder, nullptr);
      encoder->endEncoding();
    }
    EXPECT_TRUE(cb->holdsGpuObjectsForTesting());
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_FALSE(cb->holdsGpuObjectsForTesting()) << (withPass ? "with a pass" : "empty");
  }
}

}  // namespace
