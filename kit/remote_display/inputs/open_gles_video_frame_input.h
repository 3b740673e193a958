#pragma once

#include <GLES3/gl3.h>
#include <EGL/egl.h>

#include <array>
#include <functional>
#include <memory>

#include "kit/remote_display/video_frame_input.h"
#include "platform/gpu/gles_context.h"
#include "platform/gpu/gles_texture_cache.h"

// A 3 × 3 float matrix in three columns.
using LYRMatrix3 = std::array<float, 9>;

// The full-screen quad both GPU inputs draw: 6 positions (x, y), then 6
// texture coordinates (u, v) at byte 48, as two triangles.
extern const std::array<float, 24> kLYRFullScreenQuad;

// Converts a host's OpenGL ES texture (RGB) into a buffer from the session
// in two passes (luma, then chroma at half size, BT.709) and enqueues it
// once the host calls syncAndSubmitFrame. Used on the thread that owns its
// context; it makes the context current only while it builds or destroys
// its objects and restores the previous one. At most one frame is pending.
class LYROpenGLESVideoFrameInput : public LYRVideoFrameInput {
 public:
  static std::unique_ptr<LYROpenGLESVideoFrameInput> create(
      const std::shared_ptr<LYRRemoteDisplaySession>& session);
  ~LYROpenGLESVideoFrameInput() override;

  std::shared_ptr<platform::gpu::GLESContext> context() const { return context_; }
  // A different context rebuilds everything for it (nullptr: destroys).
  void setContext(const std::shared_ptr<platform::gpu::GLESContext>& context);
  const LYRMatrix3& textureCoordinateMatrix() const { return matrix_; }
  void setTextureCoordinateMatrix(const LYRMatrix3& matrix) { matrix_ = matrix; }

  // Draws both passes for `texture` (a 2D texture name of the context,
  // which must be current) and leaves the result pending.
  void encodeFrame(GLuint texture);
  // Waits (at most kFenceWaitNanoseconds) for the pending result and
  // enqueues it; a result not ready by then is dropped.
  void syncAndSubmitFrame();
  void reset();

  // How long syncAndSubmitFrame waits for the GPU: past this the frame is
  // dropped rather than holding up the host's rendering thread any longer
  // (three frames at 30 a second).
  static constexpr EGLTime kFenceWaitNanoseconds = 100'000'000;
  // How syncAndSubmitFrame waits on the pending fence, with the arguments
  // and result of eglClientWaitSync (which it is, unless a test puts in its
  // own: one that does not depend on the machine's speed, or one that
  // times out).
  using FenceWait = std::function<EGLint(EGLDisplay, EGLSync, EGLint flags, EGLTime timeout)>;
  void setFenceWaitForTesting(FenceWait wait) { fence_wait_ = std::move(wait); }

  bool hasResources() const { return texture_cache_ != nullptr; }
  bool hasPendingFrame() const { return pending_buffer_ != nullptr; }

 private:
  struct Pass {
    GLuint program = 0;
    GLint matrixLocation = -1;
  };
  using LYRVideoFrameInput::LYRVideoFrameInput;
  void Rebuild();
  bool BuildCommon();
  bool BuildPass(const uint8_t* fragment, size_t fragmentSize, const char* label, Pass* pass);
  void Destroy();
  void DropPending();

  std::shared_ptr<platform::gpu::GLESContext> context_;
  LYRMatrix3 matrix_{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::shared_ptr<platform::gpu::GLESTextureCache> texture_cache_;
  GLuint quad_buffer_ = 0;
  GLuint vertex_array_ = 0;
  GLuint framebuffer_ = 0;
  Pass luma_, chroma_;
  std::shared_ptr<platform::PixelBuffer> pending_buffer_;
  std::unique_ptr<platform::gpu::GLESTexture> pending_luma_, pending_chroma_;
  EGLSync pending_fence_ = EGL_NO_SYNC;
  FenceWait fence_wait_ = eglClientWaitSync;
};
