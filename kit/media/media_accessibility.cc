/*
 * Opens the caption library at run time, binds its functions and forwards each query to them. An
 * object comes either from a library path or from a given set of functions, and is marked
 * supported once those are in place. Each query checks that mark and its own function before
 * calling, and otherwise answers with nullopt or 0.
 */
#include "kit/media/media_accessibility.h"

#include <dlfcn.h>

#include "kit/base/assertion.h"
#include "kit/base/logger.h"

namespace {

// The library's entry points as this platform layer calls them.
using CopyColorFunction = std::optional<LYRColor> (*)(int64_t, int64_t*);
using CopyFontFunction = std::optional<LYRCaptionFontDescriptor> (*)(int64_t, int64_t);
using GetDoubleFunction = double (*)(int64_t, int64_t*);
using GetIntegerFunction = int64_t (*)(int64_t, int64_t*);

// Finds one entry point and casts it to the given function type. A missing name ends in an
// assertion failure, which throws, so no null pointer is stored; the cast itself cannot check that
// the type matches the symbol.
template <typename Function>
Function LookUp(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (!symbol) LYRAssertionFailure(std::string("failed lookup for ") + name + "()");
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

LYRMediaAccessibility& LYRMediaAccessibility::sharedInstance() {
  // The instance is released from its unique_ptr and never deleted, so it stays usable during
  // static destruction at exit. The language makes the initialization of a local static run once,
  // even when threads race to it.
  static LYRMediaAccessibility* const instance = createWithLibraryPath(kLibraryPath).release();
  return *instance;
}

std::unique_ptr<LYRMediaAccessibility> LYRMediaAccessibility::createWithLibraryPath(
    const std::string& path) {
  std::unique_ptr<LYRMediaAccessibility> object(new LYRMediaAccessibility());
  // The handle is stored in the object at once, so that if a lookup below throws, the destructor
  // closes the library while the exception passes.
  object->handle_ = dlopen(path.c_str(), RTLD_LAZY);
  if (!object->handle_) {
    LYR_LOG("MediaAccessibility.framework is not available on this platform");
    return object;
  }
  void* handle = object->handle_;
  LYRCaptionAppearanceFunctions& f = object->functions_;
  f.copyBackgroundColor =
      LookUp<CopyColorFunction>(handle, "MACaptionAppearanceCopyBackgroundColor");
  f.copyFontDescriptorForStyle =
      LookUp<CopyFontFunction>(handle, "MACaptionAppearanceCopyFontDescriptorForStyle");
  f.copyForegroundColor =
      LookUp<CopyColorFunction>(handle, "MACaptionAppearanceCopyForegroundColor");
  f.copyWindowColor = LookUp<CopyColorFunction>(handle, "MACaptionAppearanceCopyWindowColor");
  f.getRelativeCharacterSize =
      LookUp<GetDoubleFunction>(handle, "MACaptionAppearanceGetRelativeCharacterSize");
  f.getTextEdgeStyle = LookUp<GetIntegerFunction>(handle, "MACaptionAppearanceGetTextEdgeStyle");
  f.getWindowRoundedCornerRadius =
      LookUp<GetDoubleFunction>(handle, "MACaptionAppearanceGetWindowRoundedCornerRadius");
  // Reached once all seven lookups have succeeded; a partly bound object does not leave this
  // method.
  object->supported_ = true;
  return object;
}

std::unique_ptr<LYRMediaAccessibility> LYRMediaAccessibility::createWithFunctions(
    LYRCaptionAppearanceFunctions functions) {
  // No handle is set here, so the destructor has nothing to close.
  std::unique_ptr<LYRMediaAccessibility> object(new LYRMediaAccessibility());
  object->functions_ = std::move(functions);
  object->supported_ = true;
  return object;
}

LYRMediaAccessibility::~LYRMediaAccessibility() {
  // Pointers taken from the library are not valid after this, so functions_ must not be copied out
  // to outlive the object.
  if (handle_) dlclose(handle_);
}

std::optional<LYRColor> LYRMediaAccessibility::captionAppearanceCopyForegroundColor() const {
  // The second test matters for createWithFunctions(), whose caller may leave functions empty:
  // calling an empty std::function throws.
  if (!supported_ || !functions_.copyForegroundColor) return std::nullopt;
  return functions_.copyForegroundColor(kUserDomain, nullptr);
}

std::optional<LYRColor> LYRMediaAccessibility::captionAppearanceCopyBackgroundColor() const {
  if (!supported_ || !functions_.copyBackgroundColor) return std::nullopt;
  return functions_.copyBackgroundColor(kUserDomain, nullptr);
}

std::optional<LYRColor> LYRMediaAccessibility::captionAppearanceCopyWindowColor() const {
  if (!supported_ || !functions_.copyWindowColor) return std::nullopt;
  return functions_.copyWindowColor(kUserDomain, nullptr);
}

std::optional<LYRCaptionFontDescriptor>
LYRMediaAccessibility::captionAppearanceCopyFontDescriptorForStyle(int64_t fontStyle) const {
  if (!supported_ || !functions_.copyFontDescriptorForStyle) return std::nullopt;
  return functions_.copyFontDescriptorForStyle(kUserDomain, fontStyle);
}

double LYRMediaAccessibility::captionAppearanceGetRelativeCharacterSize() const {
  // A library may also answer 0; isSupported() tells whether there was one to ask.
  if (!supported_ || !functions_.getRelativeCharacterSize) return 0;
  return functions_.getRelativeCharacterSize(kUserDomain, nullptr);
}

double LYRMediaAccessibility::captionAppearanceGetWindowRoundedCornerRadius() const {
  if (!supported_ || !functions_.getWindowRoundedCornerRadius) return 0;
  return functions_.getWindowRoundedCornerRadius(kUserDomain, nullptr);
}

int64_t LYRMediaAccessibility::captionAppearanceGetTextEdgeStyle() const {
  if (!supported_ || !functions_.getTextEdgeStyle) return 0;
  return functions_.getTextEdgeStyle(kUserDomain, nullptr);
}
