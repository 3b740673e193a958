// The Metal-style interface's command queue on the machine's Vulkan device
// (lavapipe in CI): completion order, completion of failed buffers, and
// what a buffer still holds when its waiters hear that it completed.
#include "platform/gpu/metal_device.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace platform::gpu;

// A queue on the machine's device, and a small target to draw into.
class MetalCommandQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = MTLDevice::createSystemDefaultDevice();
    // The software driver is among the packages the tests install: a
    // missing device is a broken machine, not one to skip on.
    ASSERT_NE(device_, nullptr) << "a Vulkan device (lavapipe)";
    queue_ = device_->newCommandQueue();
    target_ = device_->newTexture(MTLPixelFormat::kRGBA8Unorm, 4, 4);
    ASSERT_NE(target_, nullptr);
  }

  std::shared_ptr<MTLDevice> device_;
  std::shared_ptr<MTLCommandQueue> queue_;
  std::shared_ptr<MTLTexture> target_;
};

// Buffers committed back to back complete in commit order, one at a time,
// failed ones (an incomplete pass) in their turn too: a producer that
// enqueues a frame from each handler must see its frames in order.
TEST_F(MetalCommandQueueTest, HandlersRunOneAtATimeInCommitOrder) {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<bool> failed;
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  constexpr int kBuffers = 60;
  std::shared_ptr<MTLCommandBuffer> last;
  for (int i = 0; i < kBuffers; ++i) {
    auto cb = queue_->commandBuffer();
    ASSERT_NE(cb, nullptr);
    if (i % 5 == 2) {
      // A pass with no pipeline or draw: the buffer reports an error.
      auto encoder = cb->renderCommandEncoderWithDescriptor({target_});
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
TEST_F(MetalCommandQueueTest, ABufferOutlivesItsQueue) {
  auto cb = queue_->commandBuffer();
  ASSERT_NE(cb, nullptr);
  std::atomic<bool> ran{false};
  cb->addCompletedHandler([&](MTLCommandBuffer&) { ran = true; });
  cb->commit();
  queue_.reset();
  cb->waitUntilCompleted();
  EXPECT_TRUE(ran);
  EXPECT_EQ(cb->status(), MTLCommandBufferStatus::kCompleted);
}

// A buffer's Vulkan objects are gone by the time a waiter hears that it
// completed, so none is left for the queue's thread to release after the
// waiter went on (see the next test).
TEST_F(MetalCommandQueueTest, ACompletedBufferHoldsNoGpuObjects) {
  for (bool withPass : {false, true}) {
    auto cb = queue_->commandBuffer();
    ASSERT_NE(cb, nullptr);
    if (withPass) {
      auto encoder = cb->renderCommandEncoderWithDescriptor({target_});
      ASSERT_NE(encoder, nullptr);
      encoder->endEncoding();
    }
    EXPECT_TRUE(cb->holdsGpuObjectsForTesting());
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_FALSE(cb->holdsGpuObjectsForTesting()) << (withPass ? "with a pass" : "empty");
  }
}

// The queue's thread lets go of a buffer, and of everything its completion
// handlers captured, before the buffer's waiters hear that it completed.
// Had it let go after, a process that ends as soon as its wait returns
// could still have the handlers' GPU objects, or the device, alive at exit:
// the leak checker reports a live pipeline of the software driver as a
// leak (its memory context is known only by a pointer past its end), and
// did so under load on two cores. A capture of each handler records, as
// it goes, whether the waiters had been told.
TEST_F(MetalCommandQueueTest, TheQueueLetsGoOfABufferBeforeItsWaitersHear) {
  struct Capture {
    Capture(MTLCommandBuffer* b, std::optional<bool>* told) : buffer(b), toldWhenReleased(told) {}
    ~Capture() { *toldWhenReleased = buffer->completionSignalledForTesting(); }
    MTLCommandBuffer* buffer;
    std::optional<bool>* toldWhenReleased;
  };
  for (bool withPass : {false, true}) {
    SCOPED_TRACE(withPass ? "a pass that fails" : "empty");
    auto cb = queue_->commandBuffer();
    ASSERT_NE(cb, nullptr);
    if (withPass) {
      auto encoder = cb->renderCommandEncoderWithDescriptor({target_});
      ASSERT_NE(encoder, nullptr);
      encoder->endEncoding();
    }
    std::optional<bool> toldWhenReleased;
    auto capture = std::make_shared<Capture>(cb.get(), &toldWhenReleased);
    cb->addCompletedHandler([capture](MTLCommandBuffer&) {});
    capture.reset();
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(toldWhenReleased, std::optional<bool>(false));
    EXPECT_EQ(cb.use_count(), 1) << "the queue's thread still holds the buffer";
  }
}

}  // namespace
