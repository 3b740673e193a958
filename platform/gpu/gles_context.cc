/*
 * Creates surfaceless OpenGL ES contexts on one display and tracks which is current on each
 * thread. setCurrent records the context in a thread-local, and current() checks that record
 * against EGL's own answer, so a context bound directly through EGL is not reported.
 */
#include "platform/gpu/gles_context.h"

#include <EGL/eglext.h>

#include <mutex>

namespace platform::gpu {

namespace {
// Weak, so being current does not keep a context alive; once the last owner lets go, lock() gives
// null.
thread_local std::weak_ptr<GLESContext> t_current;
}  // namespace

EGLDisplay SurfacelessDisplay() {
  static EGLDisplay display = [] {
    EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
    return d;
  }();
  return display;
}

std::shared_ptr<GLESContext> GLESContext::create(GLESAPI api) {
  EGLDisplay display = SurfacelessDisplay();
  if (display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_ES_API)) return nullptr;
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, static_cast<EGLint>(api), EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return nullptr;
  return std::shared_ptr<GLESContext>(new GLESContext(display, context, api));
}

GLESContext::~GLESContext() {
  // EGL puts off destroying a context while it is current, so it is released first if this thread
  // has it.
  if (eglGetCurrentContext() == context_) {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display_, context_);
}

std::shared_ptr<GLESContext> GLESContext::current() {
  auto c = t_current.lock();
  if (c && eglGetCurrentContext() == c->context_) return c;
  return nullptr;
}

bool GLESContext::setCurrent(const std::shared_ptr<GLESContext>& context) {
  if (!context) {
    EGLDisplay d = SurfacelessDisplay();
    if (d != EGL_NO_DISPLAY) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    t_current.reset();
    return true;
  }
  if (!eglMakeCurrent(context->display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context->context_)) {
    return false;
  }
  // Recorded only after EGL agreed; on failure the earlier record stays.
  t_current = context;
  return true;
}

}  // namespace platform::gpu
