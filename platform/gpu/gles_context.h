#ifndef PLATFORM_GPU_GLES_CONTEXT_H_
#define PLATFORM_GPU_GLES_CONTEXT_H_

#include <EGL/egl.h>

#include <memory>

namespace platform::gpu {

enum class GLESAPI { kOpenGLES1 = 1, kOpenGLES2 = 2, kOpenGLES3 = 3 };

// An OpenGL ES context without a window: EGL's surfaceless platform on
// Mesa (software rasteriser), shared display per process. A context is
// current on one thread at a time; current() and setCurrent() are per
// thread, as the window system's are.
class GLESContext : public std::enable_shared_from_this<GLESContext> {
 public:
  // nullptr when EGL or the API version is not available.
  static std::shared_ptr<GLESContext> create(GLESAPI api);
  ~GLESContext();

  GLESAPI api() const { return api_; }
  EGLDisplay display() const { return display_; }

  // This thread's current context (nullptr for none).
  static std::shared_ptr<GLESContext> current();
  // False when EGL refused; nullptr releases the current one.
  static bool setCurrent(const std::shared_ptr<GLESContext>& context);

 private:
  GLESContext(EGLDisplay display, EGLContext context, GLESAPI api)
      : display_(display), context_(context), api_(api) {}

  const EGLDisplay display_;
  const EGLContext context_;
  const GLESAPI api_;
};

// The process's surfaceless display, initialised once; EGL_NO_DISPLAY when
// there is none.
EGLDisplay SurfacelessDisplay();

}  // namespace platform::gpu

#endif  // PLATFORM_GPU_GLES_CONTEXT_H_
