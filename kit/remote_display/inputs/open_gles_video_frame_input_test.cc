// The OpenGL ES input on Mesa's software rasteriser against the CPU
// reference, its matrix, its pending frame and its failures. The tests of
// the picture wait for the GPU however long it takes (a busy machine's
// software rasteriser may need more than the input's own limit); the frame
// dropped past that limit has a test of its own, with a wait that times
// out.
#include "kit/remote_display/inputs/open_gles_video_frame_input.h"

#include <gtest/gtest.h>

#include "kit/base/testing/log_capture.h"
#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "kit/remote_display/inputs/testing/gpu_reference.h"

namespace {

using platform::gpu::GLESAPI;
using platform::gpu::GLESContext;

// A fence wait that lasts until the GPU is done, whatever limit it was given.
EGLint UntilDone(EGLDisplay display, EGLSync fence, EGLint flags, EGLTime) {
  return eglClientWaitSync(display, fence, flags, EGL_FOREVER);
}

// A context current for the test, and the picture as a texture of it.
class OpenGLESInputTest : public ::testing::Test {
 protected:
  void Use(GLESAPI api, int resolution) {
    context_ = GLESContext::create(api);
    ASSERT_NE(context_, nullptr);
    ASSERT_TRUE(GLESContext::setCurrent(context_));
    config_->videoStreamDescriptor()->setResolution(resolution);
    session_ = std::make_shared<FakeRemoteDisplaySession>(config_);
  }
  void TearDown() override { GLESContext::setCurrent(nullptr); }
  // An input for the session that waits for the GPU until it is done.
  std::unique_ptr<LYROpenGLESVideoFrameInput> Input() {
    auto input = LYROpenGLESVideoFrameInput::create(session_);
    input->setFenceWaitForTesting(UntilDone);
    return input;
  }
  GLuint Texture(const GpuTestPicture& picture) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    auto rows = picture.bottomUp();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width, picture.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, rows.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
  }

  std::shared_ptr<GLESContext> context_;
  std::shared_ptr<LYRRemoteDisplayConfiguration> config_ = LYRRemoteDisplayConfiguration::create();
  std::shared_ptr<FakeRemoteDisplaySession> session_;
  LogCapture log_;
};

TEST(FullScreenQuadTest, PositionsThenTextureCoordinatesAsTwoTriangles) {
  ASSERT_EQ(sizeof kLYRFullScreenQuad, 96u);
  const float positions[12] = {-1, -1, -1, 1, 1, -1, 1, -1, -1, 1, 1, 1};
  const float texcoords[12] = {0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 0};
  EXPECT_TRUE(std::equal(positions, positions + 12, kLYRFullScreenQuad.begin()));
  EXPECT_TRUE(std::equal(texcoords, texcoords + 12,
                         reinterpret_cast<const float*>(
                             reinterpret_cast<const uint8_t*>(kLYRFullScreenQuad.data()) + 48)));
}

TEST_F(OpenGLESInputTest, MatchesTheCpuReferenceAtEachStreamSize) {
  for (int resolution : {480, 720, 1080}) {
    SCOPED_TRACE(resolution);
    ASSERT_NO_FATAL_FAILURE(Use(GLESAPI::kOpenGLES3, resolution));
    auto input = Input();
    input->setContext(context_);
    ASSERT_TRUE(input->hasResources());
    EXPECT_EQ(GLESContext::current(), context_) << "the caller's context is current again";
    GpuTestPicture picture(int(input->width()), int(input->height()));
    GLuint texture = Texture(picture);
    input->encodeFrame(texture);
    EXPECT_TRUE(input->hasPendingFrame());
    input->syncAndSubmitFrame();
    EXPECT_FALSE(input->hasPendingFrame());
    auto frames = session_->takeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_LE(picture.worstDifference(*frames[0].buffer), 1);
    glDeleteTextures(1, &texture);
    input.reset();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
}

TEST_F(OpenGLESInputTest, OpenGLES2WorksTooAndTheHostsStateIsKept) {
  ASSERT_NO_FATAL_FAILURE(Use(GLESAPI::kOpenGLES2, 480));
  auto input = Input();
  input->setContext(context_);
  ASSERT_TRUE(input->hasResources());
  GpuTestPicture picture(848, 480);
  GLuint texture = Texture(picture);
  glEnable(GL_BLEND);
  glViewport(1, 2, 3, 4);
  glActiveTexture(GL_TEXTURE3);
  input->encodeFrame(texture);
  input->syncAndSubmitFrame();
  auto frames = session_->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_LE(picture.worstDifference(*frames[0].buffer), 1);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  GLint viewport[4], active;
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  EXPECT_EQ(viewport[2], 3);
  EXPECT_EQ(active, GL_TEXTURE3);
}

TEST_F(OpenGLESInputTest, ASwappedMatrixTurnsAndMirrorsThePicture) {
  ASSERT_NO_FATAL_FAILURE(Use(GLESAPI::kOpenGLES3, 480));
  auto input = Input();
  input->setContext(context_);
  input->setTextureCoordinateMatrix({0, 1, 0, 1, 0, 0, 0, 0, 1});
  GpuTestPicture picture(848, 480);
  GLuint texture = Texture(picture);
  input->encodeFrame(texture);
  input->syncAndSubmitFrame();
  auto frames = session_->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  const auto& out = *frames[0].buffer;
  // Output pixel (x, y) shows the picture at u = 1 - (y + ½)/H across and
  // v = (x + ½)/W down (counted from the bottom), sampled at the nearest pixel.
  const int W = 848, H = 480;
  int bad = 0;
  for (int y = 0; y < H; y += 3) {
    for (int x = 0; x < W; x += 3) {
      const int col = std::min(W - 1, int((1.0 - (y + 0.5) / H) * W));
      const int row = H - 1 - std::min(H - 1, int((x + 0.5) / W * H));
      bad += std::abs(out.planeBaseAddress(0)[y * out.planeBytesPerRow(0) + x] - picture.luma(col, row)) > 3;
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST_F(OpenGLESInputTest, PendingFramesFailuresAndAGoneSession) {
  ASSERT_NO_FATAL_FAILURE(Use(GLESAPI::kOpenGLES3, 480));
  auto input = Input();
  GpuTestPicture picture(848, 480);
  GLuint texture = Texture(picture);
  input->encodeFrame(texture);  // no context yet: nothing happens
  EXPECT_FALSE(input->hasPendingFrame());
  input->setContext(context_);
  input->encodeFrame(texture);
  input->encodeFrame(texture);
  EXPECT_TRUE(log_.contains("Dropping pending frame since syncAndSubmitFrame was not called."));
  input->syncAndSubmitFrame();
  EXPECT_EQ(session_->takeFrames().size(), 1u);
  input->syncAndSubmitFrame();  // nothing pending
  EXPECT_TRUE(session_->takeFrames().empty());

  session_->refuse_pixel_buffers = true;
  input->encodeFrame(texture);
  EXPECT_TRUE(log_.contains("Failed to dequeue video frame buffer. Dropping frame."));
  EXPECT_FALSE(input->hasPendingFrame());
  session_->refuse_pixel_buffers = false;

  input->encodeFrame(texture);
  session_.reset();
  input->syncAndSubmitFrame();
  EXPECT_FALSE(input->hasResources()) << "a gone session resets the input";
  EXPECT_EQ(input->context(), nullptr);
}

// The input waits for the GPU at most 100 ms, flushing first, on the fence
// of the frame it drew; a frame the GPU has not finished by then, or whose
// wait fails, is dropped and said so, and the next frame goes through.
TEST_F(OpenGLESInputTest, AFrameTheGpuDidNotFinishInTimeIsDropped) {
  ASSERT_NO_FATAL_FAILURE(Use(GLESAPI::kOpenGLES3, 480));
  GpuTestPicture picture(848, 480);
  GLuint texture = Texture(picture);
  struct Case {
    const char* name;
    EGLint result;
  } cases[] = {{"timed out", EGL_TIMEOUT_EXPIRED}, {"the wait failed", EGL_FALSE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    auto input = Input();
    input->setContext(context_);
    ASSERT_TRUE(input->hasResources());
    struct Asked {
      EGLSync fence = EGL_NO_SYNC;
      EGLint flags = 0;
      EGLTime timeout = 0;
      int waits = 0;
    } asked;
    input->setFenceWaitForTesting([&](EGLDisplay, EGLSync fence, EGLint flags, EGLTime timeout) {
      asked = {fence, flags, timeout, asked.waits + 1};
      return c.result;
    });
    input->encodeFrame(texture);
    input->syncAndSubmitFrame();
    EXPECT_EQ(asked.waits, 1);
    EXPECT_NE(asked.fence, EGL_NO_SYNC);
    EXPECT_EQ(asked.timeout, EGLTime{100'000'000}) << "at most 100 ms";
    EXPECT_TRUE(asked.flags & EGL_SYNC_FLUSH_COMMANDS_BIT) << "flushed, or it may never finish";
    EXPECT_TRUE(log_.contains("Failed to wait for command buffer, dropping frame."));
    EXPECT_TRUE(session_->takeFrames().empty());
    EXPECT_FALSE(input->hasPendingFrame());

    input->setFenceWaitForTesting(UntilDone);
    input->encodeFrame(texture);
    input->syncAndSubmitFrame();
    auto frames = session_->takeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_LE(picture.worstDifference(*frames[0].buffer), 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  glDeleteTextures(1, &texture);
}

}  // namespace
