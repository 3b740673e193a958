/*
 * Turns a caption style into JSON and back, and builds one from the system's caption settings.
 * Both ways of creating a style start from a default-constructed one and overwrite its fields, so
 * whatever the source lacks keeps a default. The enumeration tables serve both directions:
 * ReadEnum looks up a value by text, and JSONObject looks up a text by value and leaves the key
 * out when there is none. Equality and hash go through the same fields, so a new field has to be
 * added to both as well as to the reader and writer.
 */
#include "kit/media/media_text_track_style.h"

#include <cmath>
#include <functional>

#include "kit/channel/additions.h"
#include "kit/media/internal/enum_texts.h"
#include "kit/media/media_accessibility.h"

using lyr_media_internal::EnumText;
using lyr_media_internal::HashCombine;
using lyr_media_internal::TextForValue;
using lyr_media_internal::ValueForText;

namespace {

// None (0) and Unknown (-1) have no row, so neither is written. It also means that a received text
// "NONE" reads as -1, not as 0.
constexpr EnumText kEdgeTypeTexts[] = {
    {kLYRMediaTextTrackStyleEdgeTypeOutline, "OUTLINE"},
    {kLYRMediaTextTrackStyleEdgeTypeDropShadow, "DROP_SHADOW"},
    {kLYRMediaTextTrackStyleEdgeTypeRaised, "RAISED"},
    {kLYRMediaTextTrackStyleEdgeTypeDepressed, "DEPRESSED"},
};

// Here too 0 and -1 have no row; 0 comes from a key that is absent or holds no text.
constexpr EnumText kWindowTypeTexts[] = {
    {kLYRMediaTextTrackStyleWindowTypeNormal, "NORMAL"},
    {kLYRMediaTextTrackStyleWindowTypeRoundedCorners, "ROUNDED_CORNERS"},
};

constexpr EnumText kGenericFamilyTexts[] = {
    {kLYRMediaTextTrackStyleFontGenericFamilySansSerif, "SANS_SERIF"},
    {kLYRMediaTextTrackStyleFontGenericFamilyMonospacedSansSerif, "MONOSPACED_SANS_SERIF"},
    {kLYRMediaTextTrackStyleFontGenericFamilySerif, "SERIF"},
    {kLYRMediaTextTrackStyleFontGenericFamilyMonospacedSerif, "MONOSPACED_SERIF"},
    {kLYRMediaTextTrackStyleFontGenericFamilyCasual, "CASUAL"},
    {kLYRMediaTextTrackStyleFontGenericFamilyCursive, "CURSIVE"},
    {kLYRMediaTextTrackStyleFontGenericFamilySmallCapitals, "SMALL_CAPITALS"},
};

// Unlike the other tables, this one has a row for 0. A default style therefore writes "NORMAL",
// and reading that gives the same value as a missing key.
constexpr EnumText kFontStyleTexts[] = {
    {kLYRMediaTextTrackStyleFontStyleNormal, "NORMAL"},
    {kLYRMediaTextTrackStyleFontStyleBold, "BOLD"},
    {kLYRMediaTextTrackStyleFontStyleItalic, "ITALIC"},
    {kLYRMediaTextTrackStyleFontStyleBoldItalic, "BOLD_ITALIC"},
};

// A missing key reads as 0, a text outside the table as -1.
template <size_t N>
int64_t ReadEnum(const LYRJSONValue& json, const char* key, const EnumText (&table)[N]) {
  // A value that is not text, such as a number, yields no string either, so it reads as 0 and not
  // as -1.
  auto text = lyr_stringForKey(json, key);
  if (!text) return 0;
  return ValueForText(table, text).value_or(-1);
}

// Separates two kinds of bad input. A value that is not text gives no colour, while a text that is
// not a colour still gives one: "red" becomes transparent black and is later written as
// "#00000000".
std::optional<LYRColor> ReadColor(const LYRJSONValue& json, const char* key) {
  auto text = lyr_stringForKey(json, key);
  if (!text) return std::nullopt;
  return LYRColor::createWithCSSString(*text);
}

// An absent colour leaves the key out instead of writing a null.
void WriteColor(LYRJSONValue& json, const std::optional<LYRColor>& color, const char* key) {
  if (color) json[key] = color->CSSString();
}

// Absent counts as 0. A colour that happens to hash to 0 would merely collide with it, as
// operator== still tells the two apart.
size_t HashColor(const std::optional<LYRColor>& color) { return color ? color->hash() : 0; }

// The caption library's edge styles as the style's edge types.
LYRMediaTextTrackStyleEdgeType EdgeTypeForSystemEdgeStyle(int64_t style) {
  // The two numberings differ, so a cast cannot replace this switch: outline is 4 here but 1 in
  // the enumeration, and raised is 2 here but 3 there. Numbers outside 1 to 5 become Unknown,
  // which JSONObject then leaves out.
  switch (style) {
    case 1: return kLYRMediaTextTrackStyleEdgeTypeNone;
    case 2: return kLYRMediaTextTrackStyleEdgeTypeRaised;
    case 3: return kLYRMediaTextTrackStyleEdgeTypeDepressed;
    case 4: return kLYRMediaTextTrackStyleEdgeTypeOutline;
    case 5: return kLYRMediaTextTrackStyleEdgeTypeDropShadow;
    default: return kLYRMediaTextTrackStyleEdgeTypeUnknown;
  }
}

// Bits tested in a font descriptor's symbolicTraits. For example, 3 means bold and italic, and
// 1025 (1024 + 1) means italic and monospaced.
constexpr uint32_t kItalicTrait = 1u << 0;
constexpr uint32_t kBoldTrait = 1u << 1;
constexpr uint32_t kMonospaceTrait = 1u << 10;

}  // namespace

// Stores the arguments as they are, without range checks or matching them to each other. A radius
// of 3 with window type None is kept, for instance, and simply not written.
LYRMediaTextTrackStyle::LYRMediaTextTrackStyle(
    double fontScale, std::optional<LYRColor> foregroundColor,
    std::optional<LYRColor> backgroundColor, LYRMediaTextTrackStyleEdgeType edgeType,
    std::optional<LYRColor> edgeColor, LYRMediaTextTrackStyleWindowType windowType,
    std::optional<LYRColor> windowColor, double windowRoundedCornerRadius,
    std::optional<std::string> fontFamily,
    LYRMediaTextTrackStyleFontGenericFamily fontGenericFamily,
    LYRMediaTextTrackStyleFontStyle fontStyle, std::optional<LYRJSONValue> customData)
    : font_scale_(fontScale),
      foreground_color_(foregroundColor),
      background_color_(backgroundColor),
      edge_type_(edgeType),
      edge_color_(edgeColor),
      window_type_(windowType),
      window_color_(windowColor),
      window_rounded_corner_radius_(windowRoundedCornerRadius),
      font_family_(std::move(fontFamily)),
      font_generic_family_(fontGenericFamily),
      font_style_(fontStyle),
      custom_data_(std::move(customData)) {}

std::optional<LYRMediaTextTrackStyle> LYRMediaTextTrackStyle::createWithJSONObject(
    const LYRJSONValue& json) {
  // This is the one check that rejects the input as a whole; past it, an unusable field gets its
  // own fallback and the rest is still read.
  if (!json.is_object()) return std::nullopt;
  LYRMediaTextTrackStyle style;
  // The fallback 1 has to match the initial value of font_scale_, so that an empty object reads as
  // a default style.
  style.font_scale_ = lyr_doubleForKey(json, "fontScale", 1);
  style.foreground_color_ = ReadColor(json, "foregroundColor");
  style.background_color_ = ReadColor(json, "backgroundColor");
  style.edge_color_ = ReadColor(json, "edgeColor");
  style.window_color_ = ReadColor(json, "windowColor");
  // The cast is well defined because the enumeration has int64_t as its underlying type and
  // ReadEnum returns -1, 0 or a value from the table.
  style.edge_type_ =
      static_cast<LYRMediaTextTrackStyleEdgeType>(ReadEnum(json, "edgeType", kEdgeTypeTexts));
  style.window_type_ = static_cast<LYRMediaTextTrackStyleWindowType>(
      ReadEnum(json, "windowType", kWindowTypeTexts));
  // Read whatever the window type is, though JSONObject writes it for rounded corners only. A
  // radius of 8 on a NORMAL window is thus held in memory but lost in a round trip.
  style.window_rounded_corner_radius_ = lyr_doubleForKey(json, "windowRoundedCornerRadius");
  style.font_family_ = lyr_stringForKey(json, "fontFamily");
  style.font_generic_family_ = static_cast<LYRMediaTextTrackStyleFontGenericFamily>(
      ReadEnum(json, "fontGenericFamily", kGenericFamilyTexts));
  style.font_style_ =
      static_cast<LYRMediaTextTrackStyleFontStyle>(ReadEnum(json, "fontStyle", kFontStyleTexts));
  style.custom_data_ = lyr_media_internal::AnyValueForKey(json, "customData");
  return style;
}

LYRJSONValue LYRMediaTextTrackStyle::JSONObject() const {
  LYRJSONValue json = LYRJSONValue::object();
  // Zero, negative, infinite and NaN scales are left out. A reader then falls back to 1, so a
  // style with scale 0 comes back with scale 1.
  if (std::isfinite(font_scale_) && font_scale_ > 0) json["fontScale"] = font_scale_;
  WriteColor(json, foreground_color_, "foregroundColor");
  WriteColor(json, background_color_, "backgroundColor");
  WriteColor(json, edge_color_, "edgeColor");
  WriteColor(json, window_color_, "windowColor");
  // A null text means the value has no row in its table. A text that was read as -1 is therefore
  // dropped here, and not passed on in its original spelling.
  if (const char* text = TextForValue(kEdgeTypeTexts, edge_type_)) json["edgeType"] = text;
  if (const char* text = TextForValue(kWindowTypeTexts, window_type_)) json["windowType"] = text;
  if (window_type_ == kLYRMediaTextTrackStyleWindowTypeRoundedCorners &&
      std::isfinite(window_rounded_corner_radius_)) {
    json["windowRoundedCornerRadius"] = window_rounded_corner_radius_;
  }
  lyr_setStringValue(json, font_family_, "fontFamily");
  if (const char* text = TextForValue(kGenericFamilyTexts, font_generic_family_)) {
    json["fontGenericFamily"] = text;
  }
  if (const char* text = TextForValue(kFontStyleTexts, font_style_)) json["fontStyle"] = text;
  if (custom_data_) json["customData"] = *custom_data_;
  return json;
}

// Passes the shared caption library to the overload below, which does the work and accepts another
// instance as well.
std::optional<LYRMediaTextTrackStyle> LYRMediaTextTrackStyle::createDefault() {
  return createDefault(LYRMediaAccessibility::sharedInstance());
}

std::optional<LYRMediaTextTrackStyle> LYRMediaTextTrackStyle::createDefault(
    const LYRMediaAccessibility& accessibility) {
  // Tested before any setting is queried; without support the caller gets no style at all, not a
  // default one.
  if (!accessibility.isSupported()) return std::nullopt;
  LYRMediaTextTrackStyle style;
  style.font_scale_ = accessibility.captionAppearanceGetRelativeCharacterSize();
  // A colour the library does not supply stays absent, so its key will be missing from the JSON.
  if (auto color = accessibility.captionAppearanceCopyForegroundColor()) {
    style.foreground_color_ = color;
  }
  if (auto color = accessibility.captionAppearanceCopyBackgroundColor()) {
    style.background_color_ = color;
  }
  style.edge_type_ = EdgeTypeForSystemEdgeStyle(accessibility.captionAppearanceGetTextEdgeStyle());
  if (auto color = accessibility.captionAppearanceCopyWindowColor()) style.window_color_ = color;
  double radius = accessibility.captionAppearanceGetWindowRoundedCornerRadius();
  // The window type is derived from the radius: 6 gives rounded corners with radius 6, while 0 or
  // less gives a normal window with radius 0. A style made here never has window type None, so it
  // always writes windowType.
  if (radius > 0) {
    style.window_type_ = kLYRMediaTextTrackStyleWindowTypeRoundedCorners;
    style.window_rounded_corner_radius_ = radius;
  } else {
    style.window_type_ = kLYRMediaTextTrackStyleWindowTypeNormal;
    style.window_rounded_corner_radius_ = 0;
  }
  // The descriptor, its family name and its traits can each be missing. Without a descriptor the
  // family stays absent, the generic family None and the font style Normal.
  if (auto font = accessibility.captionAppearanceCopyFontDescriptorForStyle(0)) {
    if (font->familyName) style.font_family_ = font->familyName;
    // Missing traits are not the same as traits of 0: missing ones leave the generic family at
    // None, while 0 sets it to sans serif.
    if (font->symbolicTraits) {
      uint32_t traits = *font->symbolicTraits;
      bool bold = traits & kBoldTrait;
      bool italic = traits & kItalicTrait;
      // The combined case has to come first, or the bold branch would take it and lose the italic.
      // With neither bit set, the default Normal stands.
      if (bold && italic) {
        style.font_style_ = kLYRMediaTextTrackStyleFontStyleBoldItalic;
      } else if (bold) {
        style.font_style_ = kLYRMediaTextTrackStyleFontStyleBold;
      } else if (italic) {
        style.font_style_ = kLYRMediaTextTrackStyleFontStyleItalic;
      }
      // Decided by the monospace bit alone, so the outcome is one of the two sans-serif values.
      style.font_generic_family_ = (traits & kMonospaceTrait)
                                       ? kLYRMediaTextTrackStyleFontGenericFamilyMonospacedSansSerif
                                       : kLYRMediaTextTrackStyleFontGenericFamilySansSerif;
    }
  }
  return style;
}

// The sizes are compared as plain doubles, without tolerance, so a NaN scale makes a style unequal
// even to itself.
bool LYRMediaTextTrackStyle::operator==(const LYRMediaTextTrackStyle& other) const {
  return font_scale_ == other.font_scale_ && foreground_color_ == other.foreground_color_ &&
         background_color_ == other.background_color_ && edge_type_ == other.edge_type_ &&
         edge_color_ == other.edge_color_ && window_type_ == other.window_type_ &&
         window_color_ == other.window_color_ &&
         window_rounded_corner_radius_ == other.window_rounded_corner_radius_ &&
         font_family_ == other.font_family_ &&
         font_generic_family_ == other.font_generic_family_ &&
         font_style_ == other.font_style_ &&
         lyr_media_internal::JSONValuesEqual(custom_data_, other.custom_data_);
}

size_t LYRMediaTextTrackStyle::hash() const {
  // Sizes are narrowed to float before hashing. Equal doubles still hash alike, while scales of 1
  // and 1.00000001 share a hash although operator== separates them.
  std::hash<float> real;
  size_t result = 17;
  result = HashCombine(result, real(static_cast<float>(font_scale_)));
  result = HashCombine(result, HashColor(foreground_color_));
  result = HashCombine(result, HashColor(background_color_));
  result = HashCombine(result, static_cast<size_t>(edge_type_));
  result = HashCombine(result, HashColor(edge_color_));
  result = HashCombine(result, static_cast<size_t>(window_type_));
  result = HashCombine(result, HashColor(window_color_));
  result = HashCombine(result, real(static_cast<float>(window_rounded_corner_radius_)));
  result = HashCombine(result, std::hash<std::optional<std::string>>()(font_family_));
  result = HashCombine(result, static_cast<size_t>(font_generic_family_));
  result = HashCombine(result, static_cast<size_t>(font_style_));
  return HashCombine(result, lyr_media_internal::HashJSON(custom_data_));
}
