/*
 * Declares a copyable value that describes how captions look, along with the enumerations it uses.
 * A style is filled in through the constructor or the setters, read from JSON, or taken from the
 * user's caption settings, and JSONObject turns it into JSON. Constructor and setters store what
 * they are given; values that cannot be expressed are filtered out only on writing. In the
 * enumerations -1 marks something that was present but not recognised, and 0 is the default.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kit/channel/json_utils.h"
#include "kit/media/color.h"

// A forward declaration is enough here, as the class appears only as a reference parameter.
class LYRMediaAccessibility;

// Unknown results from an unrecognised text or from a system edge style outside 1 to 5. Neither
// Unknown nor None is written to JSON. The numbers are not those of the system's edge styles,
// which are mapped one by one.
enum LYRMediaTextTrackStyleEdgeType : int64_t {
  kLYRMediaTextTrackStyleEdgeTypeUnknown = -1,
  kLYRMediaTextTrackStyleEdgeTypeNone = 0,
  kLYRMediaTextTrackStyleEdgeTypeOutline = 1,
  kLYRMediaTextTrackStyleEdgeTypeDropShadow = 2,
  kLYRMediaTextTrackStyleEdgeTypeRaised = 3,
  kLYRMediaTextTrackStyleEdgeTypeDepressed = 4,
};

// The corner radius is written only with RoundedCorners. None, the initial value, leaves the
// windowType key out, whereas Normal writes it.
enum LYRMediaTextTrackStyleWindowType : int64_t {
  kLYRMediaTextTrackStyleWindowTypeUnknown = -1,
  kLYRMediaTextTrackStyleWindowTypeNone = 0,
  kLYRMediaTextTrackStyleWindowTypeNormal = 1,
  kLYRMediaTextTrackStyleWindowTypeRoundedCorners = 2,
};

// A style taken from the caption settings uses only None, SansSerif or MonospacedSansSerif; the
// others come from JSON or from the caller.
enum LYRMediaTextTrackStyleFontGenericFamily : int64_t {
  kLYRMediaTextTrackStyleFontGenericFamilyUnknown = -1,
  kLYRMediaTextTrackStyleFontGenericFamilyNone = 0,
  kLYRMediaTextTrackStyleFontGenericFamilySansSerif = 1,
  kLYRMediaTextTrackStyleFontGenericFamilyMonospacedSansSerif = 2,
  kLYRMediaTextTrackStyleFontGenericFamilySerif = 3,
  kLYRMediaTextTrackStyleFontGenericFamilyMonospacedSerif = 4,
  kLYRMediaTextTrackStyleFontGenericFamilyCasual = 5,
  kLYRMediaTextTrackStyleFontGenericFamilyCursive = 6,
  kLYRMediaTextTrackStyleFontGenericFamilySmallCapitals = 7,
};

// Zero is Normal here, not None, so a missing key and the text "NORMAL" cannot be told apart after
// reading. Bold is 1 and Italic 2, the reverse of the font trait bits, so one cannot be cast to
// the other.
enum LYRMediaTextTrackStyleFontStyle : int64_t {
  kLYRMediaTextTrackStyleFontStyleUnknown = -1,
  kLYRMediaTextTrackStyleFontStyleNormal = 0,
  kLYRMediaTextTrackStyleFontStyleBold = 1,
  kLYRMediaTextTrackStyleFontStyleItalic = 2,
  kLYRMediaTextTrackStyleFontStyleBoldItalic = 3,
};

// How the receiver draws text tracks. Mutable value; any thread.
class LYRMediaTextTrackStyle {
 public:
  // Font scale 1, radius 0, everything else 0 or absent.
  LYRMediaTextTrackStyle() = default;
  // Mind the order of the four colours: foreground and background come first, while the edge and
  // window colours each follow their type. All are of one type, so the compiler will not notice a
  // swap.
  LYRMediaTextTrackStyle(double fontScale, std::optional<LYRColor> foregroundColor,
                         std::optional<LYRColor> backgroundColor,
                         LYRMediaTextTrackStyleEdgeType edgeType,
                         std::optional<LYRColor> edgeColor,
                         LYRMediaTextTrackStyleWindowType windowType,
                         std::optional<LYRColor> windowColor, double windowRoundedCornerRadius,
                         std::optional<std::string> fontFamily,
                         LYRMediaTextTrackStyleFontGenericFamily fontGenericFamily,
                         LYRMediaTextTrackStyleFontStyle fontStyle,
                         std::optional<LYRJSONValue> customData);

  // nullopt for a value that is not an object. Missing keys keep the
  // defaults of the plain constructor; unknown enumeration texts read as -1.
  static std::optional<LYRMediaTextTrackStyle> createWithJSONObject(const LYRJSONValue& json);
  // A style from the user's caption settings; nullopt without the caption
  // library (always on Linux).
  static std::optional<LYRMediaTextTrackStyle> createDefault();
  // Reads the settings during the call and keeps no reference to the library, so later changes to
  // the settings do not reach the style.
  static std::optional<LYRMediaTextTrackStyle> createDefault(
      const LYRMediaAccessibility& accessibility);

  // Non-finite sizes are not written (the object could not be written at
  // all otherwise).
  LYRJSONValue JSONObject() const;

  double fontScale() const { return font_scale_; }
  // Takes any number. Scales that are zero, negative or not finite are stored and compared as
  // given, but JSONObject leaves them out.
  void setFontScale(double v) { font_scale_ = v; }
  // Like the other getters that return a reference, this one refers into the style, so the
  // reference must not outlive it and shows later changes by the setter.
  const std::optional<LYRColor>& foregroundColor() const { return foreground_color_; }
  void setForegroundColor(std::optional<LYRColor> v) { foreground_color_ = v; }
  const std::optional<LYRColor>& backgroundColor() const { return background_color_; }
  void setBackgroundColor(std::optional<LYRColor> v) { background_color_ = v; }
  LYRMediaTextTrackStyleEdgeType edgeType() const { return edge_type_; }
  void setEdgeType(LYRMediaTextTrackStyleEdgeType v) { edge_type_ = v; }
  const std::optional<LYRColor>& edgeColor() const { return edge_color_; }
  void setEdgeColor(std::optional<LYRColor> v) { edge_color_ = v; }
  LYRMediaTextTrackStyleWindowType windowType() const { return window_type_; }
  // Does not touch the radius. One set under a Normal window stays stored and is written once the
  // type becomes RoundedCorners.
  void setWindowType(LYRMediaTextTrackStyleWindowType v) { window_type_ = v; }
  const std::optional<LYRColor>& windowColor() const { return window_color_; }
  void setWindowColor(std::optional<LYRColor> v) { window_color_ = v; }
  double windowRoundedCornerRadius() const { return window_rounded_corner_radius_; }
  void setWindowRoundedCornerRadius(double v) { window_rounded_corner_radius_ = v; }
  const std::optional<std::string>& fontFamily() const { return font_family_; }
  void setFontFamily(std::optional<std::string> v) { font_family_ = std::move(v); }
  LYRMediaTextTrackStyleFontGenericFamily fontGenericFamily() const {
    return font_generic_family_;
  }
  void setFontGenericFamily(LYRMediaTextTrackStyleFontGenericFamily v) {
    font_generic_family_ = v;
  }
  LYRMediaTextTrackStyleFontStyle fontStyle() const { return font_style_; }
  void setFontStyle(LYRMediaTextTrackStyleFontStyle v) { font_style_ = v; }
  const std::optional<LYRJSONValue>& customData() const { return custom_data_; }
  // nullopt removes the key from the output; a value that is present is written whatever its kind.
  void setCustomData(std::optional<LYRJSONValue> v) { custom_data_ = std::move(v); }

  // Font scale and radius compared exactly.
  bool operator==(const LYRMediaTextTrackStyle& other) const;
  // Covers the same fields as operator==, so equal styles have equal hashes. The reverse does not
  // hold, as the sizes are hashed in float precision.
  size_t hash() const;

 private:
  // createWithJSONObject repeats this 1 as its fallback for a missing fontScale; change the two
  // together.
  double font_scale_ = 1;
  std::optional<LYRColor> foreground_color_;
  std::optional<LYRColor> background_color_;
  LYRMediaTextTrackStyleEdgeType edge_type_ = kLYRMediaTextTrackStyleEdgeTypeNone;
  std::optional<LYRColor> edge_color_;
  LYRMediaTextTrackStyleWindowType window_type_ = kLYRMediaTextTrackStyleWindowTypeNone;
  std::optional<LYRColor> window_color_;
  double window_rounded_corner_radius_ = 0;
  std::optional<std::string> font_family_;
  LYRMediaTextTrackStyleFontGenericFamily font_generic_family_ =
      kLYRMediaTextTrackStyleFontGenericFamilyNone;
  LYRMediaTextTrackStyleFontStyle font_style_ = kLYRMediaTextTrackStyleFontStyleNormal;
  std::optional<LYRJSONValue> custom_data_;
};
