/*
 * Copies a pixel-buffer plane into a new GL texture and, when that texture is destroyed, copies
 * the rendered pixels back into the plane. The texture holds the cache, and the cache its context,
 * so ReadBack finds both alive in the destructor. GL calls act on whichever context is current, so
 * the cache's context must be current both when creating and when releasing a texture; ReadBack
 * checks this and otherwise leaves the plane as it was.
 */
#include "platform/gpu/gles_texture_cache.h"

#include <vector>

namespace platform::gpu {

GLESTexture::~GLESTexture() {
  // Must come before the delete, as it reads from the texture.
  cache_->ReadBack(*this);
  glDeleteTextures(1, &name_);
}

GLESTextureCacheStatus GLESTextureCache::create(const std::shared_ptr<GLESContext>& context,
                                                std::shared_ptr<GLESTextureCache>* out) {
  if (!context || out == nullptr) return kGLESTextureCacheErrorInvalidArgument;
  *out = std::shared_ptr<GLESTextureCache>(new GLESTextureCache(context));
  return kGLESTextureCacheOk;
}

GLESTextureCache::~GLESTextureCache() {
  // A framebuffer name has meaning only in its own context; elsewhere the call could delete an
  // unrelated object.
  if (read_framebuffer_ != 0 && GLESContext::current() == context_) {
    glDeleteFramebuffers(1, &read_framebuffer_);
  }
}

GLESTextureCacheStatus GLESTextureCache::createTextureFromImage(
    const std::shared_ptr<PixelBuffer>& buffer, GLenum internalFormat, int width, int height,
    GLenum format, GLenum type, size_t plane, std::unique_ptr<GLESTexture>* out) {
  if (!buffer || out == nullptr || plane >= buffer->planeCount() || type != GL_UNSIGNED_BYTE) {
    return kGLESTextureCacheErrorInvalidArgument;
  }
  int channels = format == GL_RED ? 1 : format == GL_RG ? 2 : 0;
  if (channels == 0) return kGLESTextureCacheErrorUnsupported;
  // An RG plane 640 pixels wide needs rows of at least 2 * 640 = 1280 bytes.
  if (width != buffer->planeWidth(plane) || height != buffer->planeHeight(plane) ||
      static_cast<size_t>(channels) * width > buffer->planeBytesPerRow(plane)) {
    return kGLESTextureCacheErrorInvalidArgument;
  }
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // The rows are packed without padding below, while the default alignment of 4 would make GL step
  // 4 bytes for an R8 row of 3.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  std::vector<uint8_t> packed(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = buffer->planeBaseAddress(plane) + y * buffer->planeBytesPerRow(plane);
    std::copy(row, row + width * channels, packed.begin() + static_cast<size_t>(y) * width * channels);
  }
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format, type,
               packed.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return kGLESTextureCacheErrorUnsupported;
  }
  out->reset(new GLESTexture(shared_from_this(), buffer, plane, name, width, height, channels));
  return kGLESTextureCacheOk;
}

void GLESTextureCache::ReadBack(const GLESTexture& t) {
  if (GLESContext::current() != context_) return;  // nothing can be read without it
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  if (read_framebuffer_ == 0) glGenFramebuffers(1, &read_framebuffer_);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, read_framebuffer_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.name_, 0);
  // RGBA bytes are always readable; the plane takes the first channels.
  std::vector<uint8_t> rgba(static_cast<size_t>(t.width_) * t.height_ * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, t.width_, t.height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  if (glGetError() == GL_NO_ERROR && t.buffer_->lockBaseAddress() == kMediaOk) {
    for (int y = 0; y < t.height_; ++y) {
      uint8_t* row = t.buffer_->planeBaseAddress(t.plane_) + y * t.buffer_->planeBytesPerRow(t.plane_);
      const uint8_t* src = rgba.data() + static_cast<size_t>(y) * t.width_ * 4;
      for (int x = 0; x < t.width_; ++x) {
        // With two channels, pixel 5 takes source bytes 20 and 21 into row bytes 10 and 11.
        for (int c = 0; c < t.channels_; ++c) row[x * t.channels_ + c] = src[x * 4 + c];
      }
    }
    t.buffer_->unlockBaseAddress();
  }
  // Deleting a texture does not detach it from a framebuffer that is not bound, so without this
  // the cached framebuffer would keep its storage alive.
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
}

}  // namespace platform::gpu
