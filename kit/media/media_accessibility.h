#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/media/color.h"

// What the caption library tells about the user's font for captions.
struct LYRCaptionFontDescriptor {
  std::optional<std::string> familyName;
  // The symbolic traits bits (bold 1 << 1, italic 1 << 0, monospace
  // 1 << 10) when the descriptor carries them.
  std::optional<uint32_t> symbolicTraits;
};

// The seven functions of the system's caption library, in the order they
// are looked up. Each takes the settings domain (1: the user's) and an
// optional behaviour output, never used here.
struct LYRCaptionAppearanceFunctions {
  std::function<std::optional<LYRColor>(int64_t domain, int64_t* behavior)> copyBackgroundColor;
  std::function<std::optional<LYRCaptionFontDescriptor>(int64_t domain, int64_t fontStyle)>
      copyFontDescriptorForStyle;
  std::function<std::optional<LYRColor>(int64_t domain, int64_t* behavior)> copyForegroundColor;
  std::function<std::optional<LYRColor>(int64_t domain, int64_t* behavior)> copyWindowColor;
  std::function<double(int64_t domain, int64_t* behavior)> getRelativeCharacterSize;
  std::function<int64_t(int64_t domain, int64_t* behavior)> getTextEdgeStyle;
  std::function<double(int64_t domain, int64_t* behavior)> getWindowRoundedCornerRadius;
};

// The user's system caption settings, read through the caption library that
// is opened at run time by its path. Where the library is absent (on every
// Linux system) it is logged once and every answer is "none". The shared
// instance is made once per process; its methods only read, from any thread.
class LYRMediaAccessibility {
 public:
  static constexpr const char* kLibraryPath =
      "/System/Library/Frameworks/MediaAccessibility.framework/MediaAccessibility";
  // The settings domain every call asks for: the user's.
  static constexpr int64_t kUserDomain = 1;

  static LYRMediaAccessibility& sharedInstance();

  // Opens the library at `path` with lazy binding and looks up the seven
  // functions. A library that cannot be opened is logged and leaves the
  // object unsupported; a library without one of the functions is a broken
  // installation: LYRAssertionError "failed lookup for <name>()".
  static std::unique_ptr<LYRMediaAccessibility> createWithLibraryPath(const std::string& path);
  // A supported object over the given functions (a test's fake library).
  static std::unique_ptr<LYRMediaAccessibility> createWithFunctions(
      LYRCaptionAppearanceFunctions functions);

  ~LYRMediaAccessibility();
  LYRMediaAccessibility(const LYRMediaAccessibility&) = delete;
  LYRMediaAccessibility& operator=(const LYRMediaAccessibility&) = delete;

  bool isSupported() const { return supported_; }

  std::optional<LYRColor> captionAppearanceCopyForegroundColor() const;
  std::optional<LYRColor> captionAppearanceCopyBackgroundColor() const;
  std::optional<LYRColor> captionAppearanceCopyWindowColor() const;
  std::optional<LYRCaptionFontDescriptor> captionAppearanceCopyFontDescriptorForStyle(
      int64_t fontStyle) const;
  // 0 without the library.
  double captionAppearanceGetRelativeCharacterSize() const;
  double captionAppearanceGetWindowRoundedCornerRadius() const;
  int64_t captionAppearanceGetTextEdgeStyle() const;

 private:
  LYRMediaAccessibility() = default;

  void* handle_ = nullptr;
  bool supported_ = false;
  LYRCaptionAppearanceFunctions functions_;
};
