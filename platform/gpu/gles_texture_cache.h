#ifndef PLATFORM_GPU_GLES_TEXTURE_CACHE_H_
#define PLATFORM_GPU_GLES_TEXTURE_CACHE_H_

#include <GLES3/gl3.h>

#include <cstdint>
#include <memory>

#include "platform/gpu/gles_context.h"
#include "platform/media/pixel_buffer.h"

namespace platform::gpu {

// Texture-cache status codes: 0 is success.
enum GLESTextureCacheStatus : int32_t {
  kGLESTextureCacheOk = 0,
  kGLESTextureCacheErrorInvalidArgument = -6680,
  kGLESTextureCacheErrorUnsupported = -6681,
};

class GLESTextureCache;

// A GL texture standing for one plane of a pixel buffer. Memory is not
// shared between the GPU and the buffer here, so the texture starts with
// the plane's bytes and, when it is released, what was rendered into it is
// read back into the plane. Release it on the context's thread with that
// context current.
class GLESTexture {
 public:
  ~GLESTexture();
  GLenum target() const { return GL_TEXTURE_2D; }
  GLuint name() const { return name_; }

 private:
  friend class GLESTextureCache;
  GLESTexture(std::shared_ptr<GLESTextureCache> cache, std::shared_ptr<PixelBuffer> buffer,
              size_t plane, GLuint name, int width, int height, int channels)
      : cache_(std::move(cache)), buffer_(std::move(buffer)), plane_(plane), name_(name),
        width_(width), height_(height), channels_(channels) {}

  std::shared_ptr<GLESTextureCache> cache_;
  std::shared_ptr<PixelBuffer> buffer_;
  const size_t plane_;
  const GLuint name_;
  const int width_, height_, channels_;
};

// Makes textures over pixel-buffer planes for one context.
class GLESTextureCache : public std::enable_shared_from_this<GLESTextureCache> {
 public:
  static GLESTextureCacheStatus create(const std::shared_ptr<GLESContext>& context,
                                       std::shared_ptr<GLESTextureCache>* out);
  ~GLESTextureCache();

  // A texture of `width` × `height` over plane `plane` of `buffer`:
  // internal format R8/RG8 (or RED/RG on OpenGL ES 2), format GL_RED or
  // GL_RG, type GL_UNSIGNED_BYTE. The size must be the plane's.
  GLESTextureCacheStatus createTextureFromImage(const std::shared_ptr<PixelBuffer>& buffer,
                                                GLenum internalFormat, int width, int height,
                                                GLenum format, GLenum type, size_t plane,
                                                std::unique_ptr<GLESTexture>* out);

 private:
  friend class GLESTexture;
  explicit GLESTextureCache(std::shared_ptr<GLESContext> context) : context_(std::move(context)) {}
  void ReadBack(const GLESTexture& texture);

  std::shared_ptr<GLESContext> context_;
  GLuint read_framebuffer_ = 0;
};

}  // namespace platform::gpu

#endif  // PLATFORM_GPU_GLES_TEXTURE_CACHE_H_
