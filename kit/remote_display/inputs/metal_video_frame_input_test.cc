// The Metal-style input over Vulkan (lavapipe) against the CPU reference,
// its chroma buffer's stride, its shader library and its failures.
#include "kit/remote_display/inputs/metal_video_frame_input.h"

#include <gtest/gtest.h>

#include "kit/base/testing/log_capture.h"
#include "kit/remote_display/inputs/metal_shader_library.h"
#include "kit/remote_display/inputs/shader_inflater.h"
#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "kit/remote_display/inputs/testing/gpu_reference.h"

namespace {

using namespace platform::gpu;

// Each test gets a fresh device, queue and log capture. Frames go through a fake session, which
// keeps the enqueued buffers so that a test can take them out and compare their pixels.
class MetalInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = MTLDevice::createSystemDefaultDevice();
    ASSERT_NE(device_, nullptr) << "a Vulkan device (lavapipe)";
    queue_ = device_->newCommandQueue();
  }
  // Only the resolution is set here. The input takes its output size from the session, so 480
  // stands for 848 × 480 in the tests below.
  std::shared_ptr<FakeRemoteDisplaySession> Session(int resolution) {
    auto config = LYRRemoteDisplayConfiguration::create();
    config->videoStreamDescriptor()->setResolution(resolution);
    return std::make_shared<FakeRemoteDisplaySession>(config);
  }
  // Uploads the picture as tightly packed RGBA, width × 4 bytes a row. A failed upload is recorded
  // with EXPECT, since ASSERT cannot be used in a function that returns a value.
  std::shared_ptr<MTLTexture> Texture(const GpuTestPicture& picture) {
    auto t = device_->newTexture(MTLPixelFormat::kRGBA8Unorm, picture.width, picture.height);
    EXPECT_TRUE(t && t->replaceRegion(picture.rgba.data(), picture.width * 4));
    return t;
  }
  // Encodes one frame and waits for its completion handler.
  void Encode(LYRMetalVideoFrameInput& input, const std::shared_ptr<MTLTexture>& texture) {
    auto cb = queue_->commandBuffer();
    input.encodeFrame(texture, cb);
    cb->commit();
    cb->waitUntilCompleted();
  }

  std::shared_ptr<MTLDevice> device_;
  std::shared_ptr<MTLCommandQueue> queue_;
  LogCapture log_;
};

TEST_F(MetalInputTest, MatchesTheCpuReferenceAtEachStreamSize) {
  struct Case {
    int resolution;
    // Bytes in a row of interleaved chroma: 848 wide has 424 pairs, so 848 bytes, and the next
    // multiple of 64 is 896. 1280 and 1920 are multiples already and stay as they are.
    size_t stride;
  } cases[] = {{480, 896}, {720, 1280}, {1080, 1920}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolution);
    auto session = Session(c.resolution);
    auto input = LYRMetalVideoFrameInput::create(session);
    input->setDevice(device_);
    ASSERT_TRUE(input->hasResources()) << log_.joined();
    // 848 wide: the chroma buffer's rows are 896 bytes, yet the copied
    // chroma keeps the picture's proportions and its right edge.
    EXPECT_EQ(input->chromaStride(), c.stride);
    // The picture has the output's own size, so luma is sampled one to one and a difference of 1
    // leaves room for rounding only.
    GpuTestPicture picture(int(input->width()), int(input->height()));
    Encode(*input, Texture(picture));
    auto frames = session->takeFrames();
    ASSERT_EQ(frames.size(), 1u) << log_.joined();
    EXPECT_LE(picture.worstDifference(*frames[0].buffer), 1);
  }
}

TEST_F(MetalInputTest, ASwappedMatrixTransposesTheSampling) {
  auto session = Session(480);
  auto input = LYRMetalVideoFrameInput::create(session);
  input->setDevice(device_);
  // Swaps u and v. The matrix is symmetric, so it reads the same by rows or by columns.
  input->setTextureCoordinateMatrix({0, 1, 0, 1, 0, 0, 0, 0, 1});
  GpuTestPicture picture(848, 480);
  Encode(*input, Texture(picture));
  auto frames = session->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  const auto& out = *frames[0].buffer;
  // Output (x, y) shows the picture at u = (y + ½)/H across, v = (x + ½)/W
  // down, sampled linearly: compare away from the checks' edges loosely.
  const int W = 848, H = 480;
  int bad = 0, seen = 0;
  for (int y = 8; y < H - 8; y += 16) {
    for (int x = 8; x < W - 8; x += 16) {
      // For x = y = 8 this gives col = int(8.5 / 480 × 848) = 15 and row = int(8.5 / 848 × 480) =
      // 4.
      const int col = int((y + 0.5) / H * W), row = int((x + 0.5) / W * H);
      // Keeps remainders 2 to 29 of each 32 pixels; nearer to an edge, linear sampling mixes two
      // checks and no single source pixel is the right answer.
      if (col % 32 < 2 || col % 32 > 29 || row % 32 < 2 || row % 32 > 29) continue;
      ++seen;
      bad += std::abs(out.planeBaseAddress(0)[y * out.planeBytesPerRow(0) + x] - picture.luma(col, row)) > 3;
    }
  }
  // Without this, a filter that skipped every sample would let the check for bad pixels pass on
  // nothing.
  EXPECT_GT(seen, 100);
  EXPECT_EQ(bad, 0);
}

TEST_F(MetalInputTest, TheLibraryRefusesDamagedContainers) {
  std::vector<uint8_t> good;
  // The inflated library is the valid base for the damaged copies below, so it must load before
  // their refusal means anything.
  ASSERT_TRUE(LYRInflateShader(kLYRMetalShaderLibrary, sizeof kLYRMetalShaderLibrary, 8192, &good));
  MTLError error;
  auto library = device_->newLibraryWithData(good, &error);
  ASSERT_NE(library, nullptr) << error.description;
  for (const char* name : {"vertex_ycbcr", "fragment_y", "fragment_cbcr"}) {
    EXPECT_NE(library->newFunctionWithName(name), nullptr) << name;
  }
  EXPECT_EQ(library->newFunctionWithName("main"), nullptr);
  // Each case damages its own copy of the good library in one way. The last one inverts byte 32
  // and leaves the length alone, so only the content can give it away.
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"wrong magic", [&] { auto d = good; d[0] = 'X'; return d; }()},
      {"cut in a function", [&] { auto d = good; d.resize(d.size() - 100); return d; }()},
      {"trailing bytes", [&] { auto d = good; d.push_back(0); return d; }()},
      {"code that is not SPIR-V", [&] { auto d = good; d[4 + 8 + 4 + 12 + 4] ^= 0xFF; return d; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device_->newLibraryWithData(c.data, &error), nullptr);
    EXPECT_FALSE(error.description.empty());
  }
  std::vector<uint8_t> out;
  // Too small a capacity has to fail outright rather than return a library cut short.
  EXPECT_FALSE(LYRInflateShader(kLYRMetalShaderLibrary, sizeof kLYRMetalShaderLibrary, 1024, &out))
      << "a library larger than its buffer";
}

TEST_F(MetalInputTest, FailuresAndAGoneSession) {
  auto session = Session(480);
  auto input = LYRMetalVideoFrameInput::create(session);
  GpuTestPicture picture(848, 480);
  auto texture = Texture(picture);
  Encode(*input, texture);  // no device: nothing happens
  EXPECT_TRUE(session->takeFrames().empty());
  input->setDevice(device_);
  session->refuse_pixel_buffers = true;
  Encode(*input, texture);
  EXPECT_TRUE(log_.contains("Failed to dequeue video frame buffer. Dropping frame."));
  session->refuse_pixel_buffers = false;

  // A pass the interface cannot run fails the command buffer: the frame is
  // dropped with the buffer's error.
  auto cb = queue_->commandBuffer();
  // The frame's own passes are encoded first and are valid; the empty pass added to the same
  // command buffer is what makes the whole buffer fail.
  input->encodeFrame(device_->newTexture(MTLPixelFormat::kRGBA8Unorm, 4, 4), cb);
  auto extra = cb->renderCommandEncoderWithDescriptor({device_->newTexture(MTLPixelFormat::kR8Unorm, 4, 4)});
  ASSERT_NE(extra, nullptr);
  extra->endEncoding();  // nothing set: an incomplete pass
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_TRUE(log_.contains("Command buffer failed to execute, dropping frame:"));
  EXPECT_TRUE(session->takeFrames().empty());

  // This was the last strong reference. The next encodeFrame finds the session gone and resets the
  // input, which lets go of the device as well.
  session.reset();
  Encode(*input, texture);
  EXPECT_FALSE(input->hasResources());
  EXPECT_EQ(input->device(), nullptr);
}

}  // namespace
