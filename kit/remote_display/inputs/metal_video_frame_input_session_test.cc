// A texture of the Metal-style GPU interface with a known picture through
// the Metal input and a real session to the stand-in receiver on loopback,
// decoded and compared with the CPU reference.
#include <gtest/gtest.h>

#include "kit/remote_display/inputs/metal_video_frame_input.h"
#include "kit/remote_display/remote_display_session_impl.h"
#include "kit/remote_display/inputs/testing/feed_until.h"
#include "kit/remote_display/inputs/testing/gpu_reference.h"
#include "kit/remote_display/testing/session_against_receiver.h"

namespace {

using namespace platform::gpu;

class MetalSessionTest : public SessionAgainstReceiverTest {};

TEST_F(MetalSessionTest, ATexturesPictureArrivesInTheDecodedVideo) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver(false, true, 480));
  auto session = LYRRemoteDisplaySessionFerriteImpl::create(config_);
  ASSERT_NE(session, nullptr);
  auto device = MTLDevice::createSystemDefaultDevice();
  ASSERT_NE(device, nullptr);
  auto queue = device->newCommandQueue();
  auto input = LYRMetalVideoFrameInput::create(session);
  input->setDevice(device);
  ASSERT_TRUE(input->hasResources());

  const int w = 848, h = 480;
  GpuTestPicture picture(w, h);
  auto texture = device->newTexture(MTLPixelFormat::kRGBA8Unorm, w, h);
  ASSERT_TRUE(texture->replaceRegion(picture.rgba.data(), w * 4));
  // Frames at the capture pace until the receiver has three.
  EXPECT_TRUE(FeedUntil(
      *receiver_, "video", [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 3; },
      [&] {
        auto cb = queue->commandBuffer();
        input->encodeFrame(texture, cb);
        cb->commit();
      }))
      << receiver_->mediaSummary(false).dump();
  input.reset();
  session.reset();

  const double psnr = session_testing::ReceivedLumaPSNR(*receiver_, picture.lumaPlane(), w, h);
  RecordProperty("psnr", std::to_string(psnr));
  EXPECT_GT(psnr, 30);
}

}  // namespace
