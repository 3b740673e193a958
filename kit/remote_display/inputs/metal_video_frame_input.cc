/*
 * Draws a host's texture into the luma and chroma planes of session buffers on the GPU. setDevice
 * builds the resources once; encodeFrame records two passes into the host's command buffer and
 * leaves the rest to a completion handler. Luma is drawn straight into the pixel buffer's first
 * plane through the texture cache, while chroma goes to a buffer kept here and is copied over by
 * the CPU before the frame is enqueued. The build and destroy helpers expect the lock to be held
 * already.
 */
#include "kit/remote_display/inputs/metal_video_frame_input.h"

#include <cstring>
#include <ctime>

#include "kit/base/logger.h"
#include "kit/remote_display/media_timeline.h"
#include "kit/remote_display/inputs/metal_shader_library.h"
#include "kit/remote_display/inputs/shader_inflater.h"

namespace {

using namespace platform::gpu;

constexpr size_t kLibraryCapacity = 8192;
constexpr char kLabel[] = "lyra.remote-display";


}  // namespace

std::shared_ptr<LYRMetalVideoFrameInput> LYRMetalVideoFrameInput::create(
    const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  return std::shared_ptr<LYRMetalVideoFrameInput>(new LYRMetalVideoFrameInput(session));
}

LYRMetalVideoFrameInput::~LYRMetalVideoFrameInput() {
  std::lock_guard<std::mutex> lock(lock_);
  Destroy();
}

std::shared_ptr<MTLDevice> LYRMetalVideoFrameInput::device() const {
  std::lock_guard<std::mutex> lock(lock_);
  return device_;
}

bool LYRMetalVideoFrameInput::hasResources() const {
  std::lock_guard<std::mutex> lock(lock_);
  // The cache stands for the whole set: it is made first, and Rebuild clears everything if a later
  // step fails.
  return texture_cache_ != nullptr;
}

size_t LYRMetalVideoFrameInput::chromaStride() const {
  std::lock_guard<std::mutex> lock(lock_);
  return chroma_stride_;
}

void LYRMetalVideoFrameInput::setDevice(const std::shared_ptr<MTLDevice>& device) {
  std::lock_guard<std::mutex> lock(lock_);
  // A failed build clears device_, so passing the same device again is a new attempt and does not
  // stop here.
  if (device == device_) return;
  device_ = device;
  Rebuild();
}

void LYRMetalVideoFrameInput::setTextureCoordinateMatrix(const LYRMatrix3& matrix) {
  std::lock_guard<std::mutex> lock(lock_);
  matrix_ = matrix;
  // Dropped, not overwritten: the next encodeFrame uploads the new matrix into a fresh buffer.
  matrix_buffer_.reset();
}

// Takes the lock itself, so code that already holds it must call Destroy and clear device_
// instead, as encodeFrame does.
void LYRMetalVideoFrameInput::reset() {
  std::lock_guard<std::mutex> lock(lock_);
  Destroy();
  device_.reset();
}

// Leaves device_ and matrix_ alone: Rebuild still needs the device afterwards, and the matrix
// outlives a change of device.
void LYRMetalVideoFrameInput::Destroy() {
  texture_cache_.reset();
  library_.reset();
  quad_buffer_.reset();
  matrix_buffer_.reset();
  luma_state_.reset();
  chroma_state_.reset();
  chroma_buffer_.reset();
  chroma_texture_.reset();
  chroma_stride_ = 0;
}

void LYRMetalVideoFrameInput::Rebuild() {
  Destroy();
  if (!device_) return;
  // The order matters: BuildCommon loads the library from which both pipelines take their
  // functions, and the first failure stops the rest.
  if (!BuildCommon() || !BuildLuma() || !BuildChroma()) {
    Destroy();
    device_.reset();
  }
}

bool LYRMetalVideoFrameInput::BuildCommon() {
  const MTLTextureCacheStatus status = MTLTextureCache::create(device_, &texture_cache_);
  if (status != kMTLTextureCacheOk) {
    LYR_LOG("CVMetalTextureCacheCreate failed: %d", status);
    return false;
  }
  std::vector<uint8_t> data;
  if (!LYRInflateShader(kLYRMetalShaderLibrary, sizeof kLYRMetalShaderLibrary, kLibraryCapacity, &data)) {
    LYR_LOG("Failed to decompress shader library.");
    return false;
  }
  MTLError error;
  library_ = device_->newLibraryWithData(data, &error);
  if (!library_) {
    LYR_LOG("Failed to load shader library: %s", error.description.c_str());
    return false;
  }
  library_->label = kLabel;
  quad_buffer_ = device_->newBuffer(kLYRFullScreenQuad.data(), sizeof kLYRFullScreenQuad);
  if (!quad_buffer_) {
    LYR_LOG("Failed to allocate buffer.");
    return false;
  }
  quad_buffer_->label = kLabel;
  return true;
}

bool LYRMetalVideoFrameInput::BuildLuma() {
  MTLRenderPipelineDescriptor d;
  d.label = "lyra.remote-display.luma";
  d.vertexFunction = library_->newFunctionWithName("vertex_ycbcr");
  d.fragmentFunction = library_->newFunctionWithName("fragment_y");
  // Must match the format of the texture drawn into, which encodeFrame creates as R8 over the luma
  // plane.
  d.colorAttachmentPixelFormat = MTLPixelFormat::kR8Unorm;
  MTLError error;
  luma_state_ = device_->newRenderPipelineState(d, &error);
  if (!luma_state_) {
    LYR_LOG("Failed to created luma pass pipeline state: %s", error.description.c_str());
    return false;
  }
  return true;
}

bool LYRMetalVideoFrameInput::BuildChroma() {
  // Rounds up to a multiple of 64: 848 becomes 911 / 64 = 14 blocks, or 896 bytes, and 1280 stays
  // as it is. The width serves as a byte count because half as many chroma pixels take two bytes
  // each.
  chroma_stride_ = (static_cast<size_t>(width()) + 63) / 64 * 64;
  const size_t rows = height() / 2;
  // A width of zero or a height below two leaves nothing to allocate and fails the build.
  chroma_buffer_ = chroma_stride_ && rows ? device_->newBuffer(chroma_stride_ * rows) : nullptr;
  if (!chroma_buffer_) {
    LYR_LOG("Failed to created chroma pass buffer.");
    return false;
  }
  // Two bytes a pixel, so a stride of 896 makes the texture 448 pixels wide, against 424 in the
  // chroma plane of an 848-pixel picture.
  chroma_texture_ = device_->newTextureOverBuffer(chroma_buffer_, MTLPixelFormat::kRG8Unorm,
                                                  static_cast<int>(chroma_stride_ / 2),
                                                  static_cast<int>(rows), chroma_stride_);
  if (!chroma_texture_) {
    LYR_LOG("Failed to created chroma pass texture.");
    return false;
  }
  MTLRenderPipelineDescriptor d;
  d.label = "lyra.remote-display.chroma";
  d.vertexFunction = library_->newFunctionWithName("vertex_ycbcr");
  d.fragmentFunction = library_->newFunctionWithName("fragment_cbcr");
  d.colorAttachmentPixelFormat = MTLPixelFormat::kRG8Unorm;
  MTLError error;
  chroma_state_ = device_->newRenderPipelineState(d, &error);
  if (!chroma_state_) {
    LYR_LOG("Failed to created chroma pass pipeline state: %s", error.description.c_str());
    return false;
  }
  return true;
}

void LYRMetalVideoFrameInput::encodeFrame(const std::shared_ptr<MTLTexture>& texture,
                                          const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
  std::lock_guard<std::mutex> lock(lock_);
  // Also the way out when no device is set or its build failed.
  if (!texture_cache_) return;
  auto session = this->session();
  if (!session) {
    Destroy();
    device_.reset();
    return;
  }
  if (!texture || !commandBuffer) return;
  // Taken before anything is encoded, so a dropped frame leaves the host's command buffer
  // untouched.
  auto buffer = session->createPixelBuffer();
  if (!buffer) {
    LYR_LOG("Failed to dequeue video frame buffer. Dropping frame.");
    return;
  }
  std::shared_ptr<MTLTexture> luma;
  // Wraps plane 0 of the pixel buffer, so the luma pass needs no copy afterwards.
  const MTLTextureCacheStatus status = texture_cache_->createTextureFromImage(
      buffer, MTLPixelFormat::kR8Unorm, buffer->planeWidth(0), buffer->planeHeight(0), 0, &luma);
  if (status != kMTLTextureCacheOk) {
    LYR_LOG("CVMetalTextureCacheCreateTextureFromImage failed: %d", status);
    return;
  }
  if (!matrix_buffer_) {
    // Three columns of four floats: the constant layout of a 3 × 3 matrix.
    float columns[12] = {};
    // Each column's three values are followed by a zero: matrix_[3] to [5] land in columns[4] to
    // [6], and the identity becomes 1 0 0 0, 0 1 0 0, 0 0 1 0.
    for (int c = 0; c < 3; ++c) std::memcpy(&columns[c * 4], &matrix_[c * 3], 3 * sizeof(float));
    matrix_buffer_ = device_->newBuffer(columns, sizeof columns);
    if (!matrix_buffer_) return;
  }
  struct Pass {
    const char* label;
    const char* failure;
    std::shared_ptr<MTLTexture> target;
    std::shared_ptr<MTLRenderPipelineState> state;
    MTLViewport viewport;
  };
  // The chroma texture is 64-byte aligned and so may be wider than the
  // chroma plane: drawing into only the plane's part keeps the picture's
  // proportions and right edge (the rest of each row is never copied).
  const Pass passes[2] = {
      {"lyra.remote-display.luma", "Failed to create luma render command encoder.", luma, luma_state_,
       {0, 0, double(luma->width()), double(luma->height())}},
      {"lyra.remote-display.chroma", "Failed to create chroma render command encoder.", chroma_texture_,
       chroma_state_, {0, 0, double(buffer->planeWidth(1)), double(buffer->planeHeight(1))}},
  };
  for (const Pass& p : passes) {
    auto encoder = commandBuffer->renderCommandEncoderWithDescriptor({p.target});
    // Returning here skips the completion handler, so a frame with a missing pass is never
    // enqueued.
    if (!encoder) {
      LYR_LOG("%s", p.failure);
      return;
    }
    encoder->label = p.label;
    encoder->setRenderPipelineState(p.state);
    encoder->setVertexBuffer(quad_buffer_, 0, 0);
    // The second vertex input starts 48 bytes into the same buffer, which leaves 8 bytes, or two
    // floats, for each of the six vertices drawn.
    encoder->setVertexBuffer(quad_buffer_, 48, 1);
    encoder->setVertexBuffer(matrix_buffer_, 0, 2);
    encoder->setFragmentTexture(texture, 0);
    encoder->setViewport(p.viewport);
    encoder->drawTriangles(0, 6);
    // Metal allows one open encoder on a command buffer, so this pass must end before the next
    // begins.
    encoder->endEncoding();
  }
  auto self = shared_from_this();
  // The captures keep this object, the pixel buffer and its luma texture alive until the GPU is
  // done, even if the host lets go of them earlier.
  commandBuffer->addCompletedHandler([self, buffer, luma](MTLCommandBuffer& cb) mutable {
    if (cb.status() != MTLCommandBufferStatus::kCompleted) {
      LYR_LOG("Command buffer failed to execute, dropping frame: %s",
              cb.error() ? cb.error()->description.c_str() : "");
      return;
    }
    luma.reset();  // its plane is read back now
    self->CopyChromaAndEnqueue(buffer);
  });
}

// Runs from the completion handler without the lock, which is why it may call reset.
void LYRMetalVideoFrameInput::CopyChromaAndEnqueue(const std::shared_ptr<platform::PixelBuffer>& buffer) {
  auto session = this->session();
  if (!session) {
    reset();
    return;
  }
  if (buffer->lockBaseAddress() != platform::kMediaOk) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // reset or setDevice may have run between encoding and completion, so the buffer can be gone
    // by now.
    if (chroma_buffer_) {
      // Copies only what both sides hold: for a width of 848 that is min(424 * 2, 896) = 848
      // bytes, without the padding.
      const size_t rowBytes = std::min<size_t>(static_cast<size_t>(buffer->planeWidth(1)) * 2, chroma_stride_);
      const int rows = std::min<int>(buffer->planeHeight(1), static_cast<int>(height() / 2));
      for (int y = 0; y < rows; ++y) {
        // Row by row, because the two sides may have different strides.
        std::memcpy(buffer->planeBaseAddress(1) + y * buffer->planeBytesPerRow(1),
                    static_cast<const uint8_t*>(chroma_buffer_->contents()) + y * chroma_stride_,
                    rowBytes);
      }
    }
  }
  buffer->unlockBaseAddress();
  // Both locks are released by now. The timestamp is the time of completion, not of encodeFrame.
  session->enqueueVideoFrame(buffer, LYRHostClockSeconds());
}
