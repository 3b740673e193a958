#pragma once

#include <memory>
#include <mutex>

#include "kit/remote_display/inputs/open_gles_video_frame_input.h"
#include "kit/remote_display/video_frame_input.h"
#include "platform/gpu/metal_device.h"

// Converts a host's texture of the Metal-style GPU interface (RGB) into a
// buffer from the session in two render passes (luma at full size, chroma
// at half size into a 64-byte-aligned buffer) encoded into the host's
// command buffer; when that completes, the chroma is copied into the buffer
// and it is enqueued. A spin-style lock guards the resources, because the
// completion handler runs on a thread the GPU interface chooses.
class LYRMetalVideoFrameInput : public LYRVideoFrameInput,
                                public std::enable_shared_from_this<LYRMetalVideoFrameInput> {
 public:
  static std::shared_ptr<LYRMetalVideoFrameInput> create(
      const std::shared_ptr<LYRRemoteDisplaySession>& session);
  ~LYRMetalVideoFrameInput() override;

  std::shared_ptr<platform::gpu::MTLDevice> device() const;
  void setDevice(const std::shared_ptr<platform::gpu::MTLDevice>& device);
  void setTextureCoordinateMatrix(const LYRMatrix3& matrix);
  void encodeFrame(const std::shared_ptr<platform::gpu::MTLTexture>& texture,
                   const std::shared_ptr<platform::gpu::MTLCommandBuffer>& commandBuffer);
  void reset();

  bool hasResources() const;
  // Bytes per row of the chroma pass's buffer: the width rounded up to 64.
  size_t chromaStride() const;

 private:
  using LYRVideoFrameInput::LYRVideoFrameInput;
  void Rebuild();  // lock held
  bool BuildCommon();
  bool BuildLuma();
  bool BuildChroma();
  void Destroy();  // lock held
  void CopyChromaAndEnqueue(const std::shared_ptr<platform::PixelBuffer>& buffer);

  mutable std::mutex lock_;
  std::shared_ptr<platform::gpu::MTLDevice> device_;
  std::shared_ptr<platform::gpu::MTLTextureCache> texture_cache_;
  std::shared_ptr<platform::gpu::MTLLibrary> library_;
  std::shared_ptr<platform::gpu::MTLBuffer> quad_buffer_;
  std::shared_ptr<platform::gpu::MTLBuffer> matrix_buffer_;
  std::shared_ptr<platform::gpu::MTLRenderPipelineState> luma_state_, chroma_state_;
  std::shared_ptr<platform::gpu::MTLBuffer> chroma_buffer_;
  std::shared_ptr<platform::gpu::MTLTexture> chroma_texture_;
  size_t chroma_stride_ = 0;
  LYRMatrix3 matrix_{1, 0, 0, 0, 1, 0, 0, 0, 1};
};
