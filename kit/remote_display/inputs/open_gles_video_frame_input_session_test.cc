// A GL texture with a known picture through the OpenGL ES input and a real
// session to the stand-in receiver on loopback, decoded and compared with
// the CPU reference.
#include <gtest/gtest.h>

#include "kit/remote_display/inputs/open_gles_video_frame_input.h"
#include "kit/remote_display/remote_display_session_impl.h"
#include "kit/remote_display/inputs/testing/feed_until.h"
#include "kit/remote_display/inputs/testing/gpu_reference.h"
#include "kit/remote_display/testing/session_against_receiver.h"

namespace {

using platform::gpu::GLESContext;

class OpenGLESSessionTest : public SessionAgainstReceiverTest {};

TEST_F(OpenGLESSessionTest, ATexturesPictureArrivesInTheDecodedVideo) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver(false, true, 480));
  auto session = LYRRemoteDisplaySessionFerriteImpl::create(config_);
  ASSERT_NE(session, nullptr);
  auto context = GLESContext::create(platform::gpu::GLESAPI::kOpenGLES3);
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(GLESContext::setCurrent(context));
  auto input = LYROpenGLESVideoFrameInput::create(session);
  // Every frame waits for the GPU however long it takes: the picture is
  // what is checked here, not the input's 100 ms limit, which a busy
  // machine's software rasteriser may pass.
  input->setFenceWaitForTesting([](EGLDisplay display, EGLSync fence, EGLint flags, EGLTime) {
    return eglClientWaitSync(display, fence, flags, EGL_FOREVER);
  });
  input->setContext(context);
  ASSERT_TRUE(input->hasResources());

  const int w = 848, h = 480;
  GpuTestPicture picture(w, h);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  auto rows = picture.bottomUp();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  // Frames at the capture pace until the receiver has three.
  EXPECT_TRUE(FeedUntil(
      *receiver_, "video", [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 3; },
      [&] {
        input->encodeFrame(texture);
        input->syncAndSubmitFrame();
      }))
      << receiver_->mediaSummary(false).dump();
  glDeleteTextures(1, &texture);
  input.reset();
  GLESContext::setCurrent(nullptr);
  session.reset();

  const double psnr = session_testing::ReceivedLumaPSNR(*receiver_, picture.lumaPlane(), w, h);
  RecordProperty("psnr", std::to_string(psnr));
  EXPECT_GT(psnr, 30);
}

}  // namespace
