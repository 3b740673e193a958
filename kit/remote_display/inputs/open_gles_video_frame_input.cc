/*
 * Draws a host's texture into the two planes of a session's pixel buffer and hands that buffer
 * over once the GPU has finished. setContext builds the shared objects and one program per plane.
 * encodeFrame then wraps the planes as textures, draws luma and chroma, restores the state held in
 * SavedState and leaves the buffer pending behind an EGL fence. syncAndSubmitFrame waits on that
 * fence and either enqueues the buffer or drops it. Both frame calls reset the input when the
 * session is gone, and frames are then ignored until setContext is given a context again.
 */
#include "kit/remote_display/inputs/open_gles_video_frame_input.h"

#include <ctime>
#include <string>
#include <vector>

#include "kit/base/logger.h"
#include "kit/remote_display/media_timeline.h"
#include "kit/remote_display/inputs/gles_shaders.h"
#include "kit/remote_display/inputs/shader_inflater.h"

#include <GLES3/gl32.h>

// v runs against y: the bottom of the viewport (y = -1), which is row 0 of the target, samples v =
// 1. A texture stored bottom row first, as GL has it, therefore lands in the buffer top row first.
const std::array<float, 24> kLYRFullScreenQuad = {
    -1, -1, -1, 1, 1, -1, 1, -1, -1, 1, 1, 1,  // positions
    0,  1,  0,  0, 1, 1,  1, 1,  0,  0, 1, 0,  // texture coordinates
};

namespace {

using platform::gpu::GLESAPI;
using platform::gpu::GLESContext;

// Upper limit in bytes for one inflated shader source; a longer one fails to inflate, so it has to
// grow with the shaders.
constexpr size_t kShaderCapacity = 512;
// Both programs are linked with these same two locations, which lets one vertex array serve both
// passes.
constexpr GLuint kPositionLocation = 0;
constexpr GLuint kTexcoordLocation = 1;
constexpr char kLabel[] = "lyra.remote-display";


// Debug labels where the implementation has them (OpenGL ES 3.2 or the
// debug extension).
void Label(GLenum type, GLuint name, const char* label) {
  using ObjectLabel = void (*)(GLenum, GLuint, GLsizei, const GLchar*);
  // Looked up once per process. Without the function, labelling is skipped and nothing else
  // changes.
  static const auto fn = reinterpret_cast<ObjectLabel>(eglGetProcAddress("glObjectLabel"));
  if (fn != nullptr) fn(type, name, -1, label);
}

// Makes `context` current for its lifetime, then restores what was.
class ScopedCurrent {
 public:
  // The previous context is read before the switch and held by a strong reference, so it can be
  // made current again at the end. If there was none, none is current afterwards.
  explicit ScopedCurrent(const std::shared_ptr<GLESContext>& context)
      : previous_(GLESContext::current()) {
    GLESContext::setCurrent(context);
  }
  ~ScopedCurrent() { GLESContext::setCurrent(previous_); }

 private:
  std::shared_ptr<GLESContext> previous_;
};

// Returns a shader the caller must delete, or 0 after logging why inflating or compiling failed.
GLuint Compile(GLenum type, const uint8_t* data, size_t size) {
  std::vector<uint8_t> source;
  if (!LYRInflateShader(data, size, kShaderCapacity, &source)) {
    LYR_LOG("Failed to decompress shader source.");
    return 0;
  }
  GLuint shader = glCreateShader(type);
  const GLchar* text = reinterpret_cast<const GLchar*>(source.data());
  // The inflated source is passed with its length, so it needs no terminating zero.
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    LYR_LOG("Failed to compile shader.\n%s", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// The GL state the passes touch, saved before and restored after.
struct SavedState {
  // Vertex arrays, sampler objects and rasterizer discard came with OpenGL ES 3; on ES 2 asking
  // for them would raise a GL error, so they are skipped both here and in Restore.
  bool es3;
  GLint program, viewport[4], drawFramebuffer, vertexArray, activeTexture, texture, minFilter;
  GLint arrayBuffer;
  GLboolean colorMask[4], depthMask;
  GLint stencilFront, stencilBack, sampler;
  GLboolean depthTest, stencilTest, scissorTest, blend, cullFace, dither, rasterizerDiscard;

  explicit SavedState(bool isES3) : es3(isES3) {
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &drawFramebuffer);
    vertexArray = 0;
    if (es3) glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    // Texture and sampler bindings belong to a unit. The passes use unit 0, so the host's active
    // unit is noted first and unit 0 is then selected to read its binding.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    // GL's initial value, as a filler: Restore uses minFilter only if a texture was bound.
    minFilter = GL_NEAREST_MIPMAP_LINEAR;
    if (texture != 0) glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    depthTest = glIsEnabled(GL_DEPTH_TEST);
    stencilTest = glIsEnabled(GL_STENCIL_TEST);
    scissorTest = glIsEnabled(GL_SCISSOR_TEST);
    blend = glIsEnabled(GL_BLEND);
    cullFace = glIsEnabled(GL_CULL_FACE);
    dither = glIsEnabled(GL_DITHER);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilFront);
    glGetIntegerv(GL_STENCIL_BACK_WRITEMASK, &stencilBack);
    rasterizerDiscard = GL_FALSE;
    sampler = 0;
    if (es3) {
      rasterizerDiscard = glIsEnabled(GL_RASTERIZER_DISCARD);
      glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    }
  }

  static void Set(GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); }

  void Restore() const {
    glUseProgram(static_cast<GLuint>(program));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    if (es3) glBindVertexArray(static_cast<GLuint>(vertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    if (texture != 0) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
    // Comes after the texture is bound again, because that has to happen on unit 0.
    glActiveTexture(static_cast<GLenum>(activeTexture));
    Set(GL_DEPTH_TEST, depthTest);
    Set(GL_STENCIL_TEST, stencilTest);
    Set(GL_SCISSOR_TEST, scissorTest);
    Set(GL_BLEND, blend);
    Set(GL_CULL_FACE, cullFace);
    Set(GL_DITHER, dither);
    glDepthMask(depthMask);
    glStencilMaskSeparate(GL_FRONT, static_cast<GLuint>(stencilFront));
    glStencilMaskSeparate(GL_BACK, static_cast<GLuint>(stencilBack));
    if (es3) {
      Set(GL_RASTERIZER_DISCARD, rasterizerDiscard);
      glBindSampler(0, static_cast<GLuint>(sampler));
    }
  }
};

}  // namespace

// The new input has no context, so it ignores frames until setContext has built its objects.
std::unique_ptr<LYROpenGLESVideoFrameInput> LYROpenGLESVideoFrameInput::create(
    const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  return std::unique_ptr<LYROpenGLESVideoFrameInput>(new LYROpenGLESVideoFrameInput(session));
}

// Goes through reset so that the GL objects are deleted in their context while context_ still
// holds it.
LYROpenGLESVideoFrameInput::~LYROpenGLESVideoFrameInput() { reset(); }

void LYROpenGLESVideoFrameInput::setContext(const std::shared_ptr<GLESContext>& context) {
  if (context == context_) return;
  if (context && context->api() != GLESAPI::kOpenGLES2 && context->api() != GLESAPI::kOpenGLES3) {
    LYR_LOG("Unsupported OpenGL ES API.");
  }
  // Must run before context_ is replaced: the old objects can only be deleted with the old context
  // current.
  Destroy();
  context_ = context;
  Rebuild();
}

void LYROpenGLESVideoFrameInput::reset() {
  Destroy();
  context_.reset();
}

// Builds in order and stops at the first failure. reset then deletes whatever was made so far,
// since Destroy skips names that are still 0.
void LYROpenGLESVideoFrameInput::Rebuild() {
  if (!context_) return;
  bool ok;
  {
    ScopedCurrent current(context_);
    ok = BuildCommon() &&
         BuildPass(kLYRGLESLumaFragmentShader, sizeof kLYRGLESLumaFragmentShader,
                   "lyra.remote-display.luma", &luma_) &&
         BuildPass(kLYRGLESChromaFragmentShader, sizeof kLYRGLESChromaFragmentShader,
                   "lyra.remote-display.chroma", &chroma_);
  }
  if (!ok) reset();
}

// Makes what both passes share. It binds objects in a context that belongs to the host, so the
// bindings it changes are read first and put back at the end.
bool LYROpenGLESVideoFrameInput::BuildCommon() {
  const platform::gpu::GLESTextureCacheStatus status =
      platform::gpu::GLESTextureCache::create(context_, &texture_cache_);
  if (status != platform::gpu::kGLESTextureCacheOk) {
    LYR_LOG("CVOpenGLESTextureCacheCreate failed: %d", status);
    return false;
  }
  GLint previousBuffer = 0, previousArray = 0, previousFramebuffer = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousBuffer);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
  const bool es3 = context_->api() == GLESAPI::kOpenGLES3;
  if (es3) glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
  glGenBuffers(1, &quad_buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, quad_buffer_);
  glBufferData(GL_ARRAY_BUFFER, sizeof kLYRFullScreenQuad, kLYRFullScreenQuad.data(), GL_STATIC_DRAW);
  // Labelled only after binding: a name from glGenBuffers becomes an object when first bound, and
  // labelling it earlier would raise an error that fails the build below. The same goes for the
  // vertex array and framebuffer.
  Label(GL_BUFFER, quad_buffer_, kLabel);
  if (es3) {
    glGenVertexArrays(1, &vertex_array_);
    glBindVertexArray(vertex_array_);
    glEnableVertexAttribArray(kPositionLocation);
    // Records the buffer bound to GL_ARRAY_BUFFER at this moment, so quad_buffer_ must be bound
    // already. The stride of 8 is two floats; the texture coordinates start at 48, after 12 floats
    // of 4 bytes.
    glVertexAttribPointer(kPositionLocation, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(kTexcoordLocation);
    glVertexAttribPointer(kTexcoordLocation, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<void*>(48));
    Label(GL_VERTEX_ARRAY, vertex_array_, kLabel);
    glBindVertexArray(static_cast<GLuint>(previousArray));
  }
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  Label(GL_FRAMEBUFFER, framebuffer_, kLabel);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previousBuffer));
  return glGetError() == GL_NO_ERROR;
}

// Fills in pass only after a successful link, so a failed build leaves its program at 0 and
// Destroy has nothing to delete for it.
bool LYROpenGLESVideoFrameInput::BuildPass(const uint8_t* fragment, size_t fragmentSize,
                                           const char* label, Pass* pass) {
  GLuint vs = Compile(GL_VERTEX_SHADER, kLYRGLESVertexShader, sizeof kLYRGLESVertexShader);
  if (vs == 0) return false;
  GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment, fragmentSize);
  if (fs == 0) {
    glDeleteShader(vs);
    return false;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  // Attribute locations take effect at link time, so they are bound before glLinkProgram.
  glBindAttribLocation(program, kPositionLocation, "position");
  glBindAttribLocation(program, kTexcoordLocation, "texcoord");
  glLinkProgram(program);
  // Attached shaders are only marked for deletion here and live on until the program is deleted.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    LYR_LOG("Failed to load shader program.\n%s", log);
    glDeleteProgram(program);
    return false;
  }
  Label(GL_PROGRAM, program, label);
  pass->program = program;
  pass->matrixLocation = glGetUniformLocation(program, "u_texcoords_matrix");
  return true;
}

// Does nothing without a context, so it can be called repeatedly. The pending frame goes first,
// while its context is current and the texture cache still exists.
void LYROpenGLESVideoFrameInput::Destroy() {
  if (!context_) return;
  ScopedCurrent current(context_);
  DropPending();
  if (luma_.program) glDeleteProgram(luma_.program);
  if (chroma_.program) glDeleteProgram(chroma_.program);
  luma_ = chroma_ = Pass{};
  if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
  // Stays 0 on OpenGL ES 2, so this ES 3 function is not called there.
  if (vertex_array_) glDeleteVertexArrays(1, &vertex_array_);
  if (quad_buffer_) glDeleteBuffers(1, &quad_buffer_);
  framebuffer_ = vertex_array_ = quad_buffer_ = 0;
  // An empty cache is also the sign that there are no resources: encodeFrame returns at once and
  // hasResources is false.
  texture_cache_.reset();
}

// Gives up the pending frame without enqueuing it. context_ must still be set if there is a fence,
// as destroying it needs the display.
void LYROpenGLESVideoFrameInput::DropPending() {
  if (pending_fence_ != EGL_NO_SYNC) eglDestroySync(context_->display(), pending_fence_);
  pending_fence_ = EGL_NO_SYNC;
  pending_luma_.reset();
  pending_chroma_.reset();
  pending_buffer_.reset();
}

void LYROpenGLESVideoFrameInput::encodeFrame(GLuint texture) {
  if (!texture_cache_) return;
  auto session = this->session();
  if (!session) return reset();
  // The newer frame wins. The old one is dropped before another buffer is requested, so its buffer
  // is released first.
  if (pending_buffer_) {
    LYR_LOG("Dropping pending frame since syncAndSubmitFrame was not called.");
    DropPending();
  }
  auto buffer = session->createPixelBuffer();
  if (!buffer) {
    LYR_LOG("Failed to dequeue video frame buffer. Dropping frame.");
    return;
  }
  const bool es3 = context_->api() == GLESAPI::kOpenGLES3;
  const int w = static_cast<int>(width()), h = static_cast<int>(height());
  std::unique_ptr<platform::gpu::GLESTexture> luma, chroma;
  auto status = texture_cache_->createTextureFromImage(buffer, es3 ? GL_R8 : GL_RED, w, h, GL_RED,
                                                       GL_UNSIGNED_BYTE, 0, &luma);
  if (status == platform::gpu::kGLESTextureCacheOk) {
    // Chroma sizes round up so that an odd last column or row is covered: 848 × 480 gives 424 ×
    // 240, and a width of 5 would give 3.
    status = texture_cache_->createTextureFromImage(buffer, es3 ? GL_RG8 : GL_RG, (w + 1) / 2,
                                                    (h + 1) / 2, GL_RG, GL_UNSIGNED_BYTE, 1, &chroma);
  }
  if (status != platform::gpu::kGLESTextureCacheOk) {
    LYR_LOG("CVOpenGLESTextureCacheCreateTextureFromImage failed: %d", status);
    return;
  }

  // Taken before the first state change below; it also leaves unit 0 active.
  const SavedState saved(es3);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DITHER);
  glDepthMask(GL_FALSE);
  glStencilMaskSeparate(GL_FRONT, 0);
  glStencilMaskSeparate(GL_BACK, 0);
  if (es3) {
    glDisable(GL_RASTERIZER_DISCARD);
    // A sampler object bound to the unit would override the texture's own filter, which each pass
    // sets below.
    glBindSampler(0, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  if (es3) {
    glBindVertexArray(vertex_array_);
  } else {
    // No vertex arrays on OpenGL ES 2: the attributes are set per frame.
    glBindBuffer(GL_ARRAY_BUFFER, quad_buffer_);
    glEnableVertexAttribArray(kPositionLocation);
    glVertexAttribPointer(kPositionLocation, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(kTexcoordLocation);
    glVertexAttribPointer(kTexcoordLocation, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<void*>(48));
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);

  struct Draw {
    GLuint target;
    int w, h;
    GLboolean green;
    GLint filter;
    const Pass& pass;
  };
  // Luma takes the nearest texel. Chroma has half the size, so with a source as large as the
  // output each sample falls between texels: pixel 0 of 424 is at 0.5 / 424 × 848 = 1.0, the
  // border of texels 0 and 1, and linear filtering averages them evenly, likewise down the rows.
  for (const Draw& d : {Draw{luma->name(), w, h, GL_FALSE, GL_NEAREST, luma_},
                        Draw{chroma->name(), (w + 1) / 2, (h + 1) / 2, GL_TRUE, GL_LINEAR, chroma_}}) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d.target, 0);
    glViewport(0, 0, d.w, d.h);
    glColorMask(GL_TRUE, d.green, GL_FALSE, GL_FALSE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, d.filter);
    glUseProgram(d.pass.program);
    // Uniforms go to the program in use, so glUseProgram comes first. GL_FALSE means the nine
    // floats are read column by column.
    glUniformMatrix3fv(d.pass.matrixLocation, 1, GL_FALSE, matrix_.data());
    // Clearing obeys the scissor test and the colour mask, so both have to be set by now.
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }
  // Detached so that the framebuffer no longer refers to the plane textures when they are
  // released.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  pending_buffer_ = std::move(buffer);
  pending_luma_ = std::move(luma);
  pending_chroma_ = std::move(chroma);
  // Created after the last draw, so it signals only when both passes are done. If creation fails,
  // syncAndSubmitFrame has nothing to wait on and drops the frame.
  pending_fence_ = eglCreateSync(context_->display(), EGL_SYNC_FENCE, nullptr);
  saved.Restore();
}

void LYROpenGLESVideoFrameInput::syncAndSubmitFrame() {
  auto session = this->session();
  if (!session) return reset();
  if (!pending_buffer_) return;
  // Starts as a failure, so a frame without a fence takes the same path as one whose wait failed.
  EGLint result = EGL_FALSE;
  if (pending_fence_ != EGL_NO_SYNC) {
    // The flush bit sends the queued commands to the GPU; without it the fence might never be
    // reached and the wait would run to its limit.
    result = fence_wait_(context_->display(), pending_fence_, EGL_SYNC_FLUSH_COMMANDS_BIT,
                         kFenceWaitNanoseconds);
    eglDestroySync(context_->display(), pending_fence_);
    pending_fence_ = EGL_NO_SYNC;
  }
  // Only a signalled fence counts. A timeout and an error both drop the frame, whose planes may
  // still be incomplete.
  if (result != EGL_CONDITION_SATISFIED) {
    LYR_LOG("Failed to wait for command buffer, dropping frame.");
    DropPending();
    return;
  }
  // Releasing the plane textures brings what was drawn into the buffer.
  pending_luma_.reset();
  pending_chroma_.reset();
  // The time stamp is the host clock at submission, after the wait, not the time of encodeFrame.
  session->enqueueVideoFrame(std::move(pending_buffer_), LYRHostClockSeconds());
  // Leaves the member empty whether or not the call took the pointer over, so hasPendingFrame is
  // false afterwards.
  pending_buffer_.reset();
}
