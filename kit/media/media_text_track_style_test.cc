/*
 * Checks which keys a caption style writes, how it reads incomplete or unknown input, and how it
 * is derived from caption settings. Writing is tested with a table of styles and their expected
 * JSON. For the settings, a fake supplies functions that answer from its own fields, and a caption
 * library built from them is passed to createDefault. The fake also records the domain of every
 * call, so that the test can check where the settings were asked for.
 */
#include "kit/media/media_text_track_style.h"

#include <gtest/gtest.h>

#include "kit/media/media_accessibility.h"

namespace {

// Dereferences the result unchecked, so the text has to be well-formed JSON.
LYRJSONValue Parse(const char* text) { return *LYRJSONUtils::parseJSON(text); }

TEST(MediaTextTrackStyleTest, WritesOnlyWhatIsSet) {
  struct Case {
    const char* name;
    LYRMediaTextTrackStyle style;
    // Expected output as text. It is parsed before the comparison, so the spacing and line breaks
    // in the literals do not matter.
    const char* json;
  };
  // Sets type and radius independently, which allows the pairing of a Normal window with radius 8
  // that must not write the radius.
  auto rounded = [](LYRMediaTextTrackStyleWindowType type, double radius) {
    LYRMediaTextTrackStyle style;
    style.setWindowType(type);
    style.setWindowRoundedCornerRadius(radius);
    return style;
  };
  auto scaled = [](double scale) {
    LYRMediaTextTrackStyle style;
    style.setFontScale(scale);
    return style;
  };
  // In the last row the window type is None, so neither windowType nor the radius 3 may appear,
  // although the window colour does. The alpha of 0.5 in the background is expected as hexadecimal
  // 80, which is 128 of 255.
  const Case cases[] = {
      {"default", LYRMediaTextTrackStyle(), R"({"fontScale":1,"fontStyle":"NORMAL"})"},
      {"normal window drops radius", rounded(kLYRMediaTextTrackStyleWindowTypeNormal, 8),
       R"({"fontScale":1,"fontStyle":"NORMAL","windowType":"NORMAL"})"},
      {"rounded window writes radius", rounded(kLYRMediaTextTrackStyleWindowTypeRoundedCorners, 8),
       R"({"fontScale":1,"fontStyle":"NORMAL","windowType":"ROUNDED_CORNERS",
           "windowRoundedCornerRadius":8})"},
      {"zero scale", scaled(0), R"({"fontStyle":"NORMAL"})"},
      {"infinite scale", scaled(std::numeric_limits<double>::infinity()),
       R"({"fontStyle":"NORMAL"})"},
      {"everything",
       LYRMediaTextTrackStyle(1.5, LYRColor::white(), LYRColor(0, 0, 0, 0.5),
                              kLYRMediaTextTrackStyleEdgeTypeDropShadow, LYRColor::black(),
                              kLYRMediaTextTrackStyleWindowTypeNone, LYRColor::blue(), 3,
                              "Droid Sans", kLYRMediaTextTrackStyleFontGenericFamilyCursive,
                              kLYRMediaTextTrackStyleFontStyleBoldItalic, LYRJSONValue{{"k", 1}}),
       R"({"fontScale":1.5,"foregroundColor":"#FFFFFFFF","backgroundColor":"#00000080",
           "edgeType":"DROP_SHADOW","edgeColor":"#000000FF","windowColor":"#0000FFFF",
           "fontFamily":"Droid Sans","fontGenericFamily":"CURSIVE","fontStyle":"BOLD_ITALIC",
           "customData":{"k":1}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On a mismatch the actual JSON is printed too, because the row name alone would not show
    // which key differs.
    EXPECT_EQ(c.style.JSONObject(), Parse(c.json)) << c.style.JSONObject().dump();
    // The object must also be writable as text, which a non-finite number would prevent; this
    // matters for the row with the infinite scale.
    ASSERT_TRUE(LYRJSONUtils::writeJSON(c.style.JSONObject()));
  }
}

TEST(MediaTextTrackStyleTest, ReadsWithDefaultsAndUnknownTexts) {
  // One object mixes the fallbacks: fontScale is missing, three enumeration texts are unknown, one
  // colour is a text that cannot be read and the other is a number.
  auto style = LYRMediaTextTrackStyle::createWithJSONObject(
      Parse(R"({"edgeType":"GLOW","windowType":"ROUNDED_CORNERS","windowRoundedCornerRadius":4,
               "fontGenericFamily":"FANTASY","fontStyle":"OBLIQUE","foregroundColor":"red",
               "backgroundColor":7})"));
  ASSERT_TRUE(style);
  EXPECT_EQ(style->fontScale(), 1);
  EXPECT_EQ(style->edgeType(), kLYRMediaTextTrackStyleEdgeTypeUnknown);
  EXPECT_EQ(style->windowType(), kLYRMediaTextTrackStyleWindowTypeRoundedCorners);
  EXPECT_EQ(style->windowRoundedCornerRadius(), 4);
  // "FANTASY" has no row in the table and so gives Unknown; a missing key would have given None.
  EXPECT_EQ(style->fontGenericFamily(), kLYRMediaTextTrackStyleFontGenericFamilyUnknown);
  EXPECT_EQ(style->fontStyle(), kLYRMediaTextTrackStyleFontStyleUnknown);
  EXPECT_EQ(style->foregroundColor(), LYRColor());  // bad text: transparent black
  EXPECT_FALSE(style->backgroundColor());           // not text: no colour
  // Unknown values are not written.
  EXPECT_EQ(style->JSONObject(),
            Parse(R"({"fontScale":1,"foregroundColor":"#00000000","windowType":"ROUNDED_CORNERS",
                     "windowRoundedCornerRadius":4})"));
  EXPECT_FALSE(LYRMediaTextTrackStyle::createWithJSONObject(Parse("[1]")));

  // The copy starts out equal with the same hash. Setting its scale must then change the copy
  // alone, which makes the two unequal.
  LYRMediaTextTrackStyle copy = *style;
  EXPECT_EQ(copy, *style);
  EXPECT_EQ(copy.hash(), style->hash());
  copy.setFontScale(1.0000001);
  EXPECT_FALSE(copy == *style);  // compared exactly
}

// A fake caption library whose answers each row sets.
struct FakeCaptionSettings {
  // Differs from the style's own default of 1, so finding 1.25 in the result proves that it came
  // from the library.
  double size = 1.25;
  int64_t edge = 0;
  double radius = 0;
  std::optional<LYRColor> foreground, background, window;
  std::optional<LYRCaptionFontDescriptor> font;
  // The first argument of each call, in call order.
  std::vector<int64_t> domains;

  // The functions capture this, so the settings must outlive the returned library and must not be
  // moved or copied in its place. They read the fields when called, so a field changed after this
  // point still takes effect.
  std::unique_ptr<LYRMediaAccessibility> library() {
    LYRCaptionAppearanceFunctions f;
    // The comma expression first records the domain and then returns a copy of the field, which
    // lets one return statement do both.
    f.copyBackgroundColor = [this](int64_t d, int64_t*) { return domains.push_back(d), background; };
    f.copyForegroundColor = [this](int64_t d, int64_t*) { return domains.push_back(d), foreground; };
    f.copyWindowColor = [this](int64_t d, int64_t*) { return domains.push_back(d), window; };
    f.copyFontDescriptorForStyle = [this](int64_t d, int64_t style) {
      domains.push_back(d);
      // Runs inside the fake, so it checks the font style that createDefault asks for, at the
      // moment of the call.
      EXPECT_EQ(style, 0);
      return font;
    };
    f.getRelativeCharacterSize = [this](int64_t d, int64_t*) { return domains.push_back(d), size; };
    f.getTextEdgeStyle = [this](int64_t d, int64_t*) { return domains.push_back(d), edge; };
    f.getWindowRoundedCornerRadius = [this](int64_t d, int64_t*) {
      return domains.push_back(d), radius;
    };
    return LYRMediaAccessibility::createWithFunctions(std::move(f));
  }
};

TEST(MediaTextTrackStyleTest, DefaultStyleFromTheCaptionSettings) {
  // The same bits as the constants in the implementation, which have internal linkage and cannot
  // be used from here.
  const uint32_t kItalic = 1, kBold = 2, kMono = 1 << 10;
  struct Case {
    const char* name;
    int64_t edge;
    LYRMediaTextTrackStyleEdgeType edgeType;
    // nullopt stands for a font that reports no traits, which expects the generic family None; 0u
    // stands for a plain font, which expects SansSerif.
    std::optional<uint32_t> traits;
    LYRMediaTextTrackStyleFontStyle fontStyle;
    LYRMediaTextTrackStyleFontGenericFamily family;
  } cases[] = {
      {"edge none, no traits", 1, kLYRMediaTextTrackStyleEdgeTypeNone, std::nullopt,
       kLYRMediaTextTrackStyleFontStyleNormal, kLYRMediaTextTrackStyleFontGenericFamilyNone},
      {"raised, plain", 2, kLYRMediaTextTrackStyleEdgeTypeRaised, 0u,
       kLYRMediaTextTrackStyleFontStyleNormal, kLYRMediaTextTrackStyleFontGenericFamilySansSerif},
      {"depressed, bold", 3, kLYRMediaTextTrackStyleEdgeTypeDepressed, kBold,
       kLYRMediaTextTrackStyleFontStyleBold, kLYRMediaTextTrackStyleFontGenericFamilySansSerif},
      {"outline, italic mono", 4, kLYRMediaTextTrackStyleEdgeTypeOutline, kItalic | kMono,
       kLYRMediaTextTrackStyleFontStyleItalic,
       kLYRMediaTextTrackStyleFontGenericFamilyMonospacedSansSerif},
      {"drop shadow, bold italic", 5, kLYRMediaTextTrackStyleEdgeTypeDropShadow, kBold | kItalic,
       kLYRMediaTextTrackStyleFontStyleBoldItalic,
       kLYRMediaTextTrackStyleFontGenericFamilySansSerif},
      {"unknown edge", 0, kLYRMediaTextTrackStyleEdgeTypeUnknown, std::nullopt,
       kLYRMediaTextTrackStyleFontStyleNormal, kLYRMediaTextTrackStyleFontGenericFamilyNone},
      {"edge 6", 6, kLYRMediaTextTrackStyleEdgeTypeUnknown, std::nullopt,
       kLYRMediaTextTrackStyleFontStyleNormal, kLYRMediaTextTrackStyleFontGenericFamilyNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New settings for each row, so the recorded domains belong to this row alone.
    FakeCaptionSettings settings;
    settings.edge = c.edge;
    // The family name stays the same while the traits vary, so the name must come through even
    // when the traits are missing.
    settings.font = LYRCaptionFontDescriptor{"Menlo", c.traits};
    auto library = settings.library();
    auto style = LYRMediaTextTrackStyle::createDefault(*library);
    // Ends the test on an empty result, since the lines below dereference it.
    ASSERT_TRUE(style);
    EXPECT_EQ(style->fontScale(), 1.25);
    EXPECT_EQ(style->edgeType(), c.edgeType);
    EXPECT_EQ(style->fontStyle(), c.fontStyle);
    EXPECT_EQ(style->fontGenericFamily(), c.family);
    EXPECT_EQ(style->fontFamily(), "Menlo");
    // No colours given: none taken; no radius: a normal window.
    EXPECT_FALSE(style->foregroundColor());
    EXPECT_FALSE(style->windowColor());
    EXPECT_EQ(style->windowType(), kLYRMediaTextTrackStyleWindowTypeNormal);
    for (int64_t domain : settings.domains) EXPECT_EQ(domain, 1);  // the user's settings
  }

  // The opposite setup to the rows above: the colours and a radius are given, and the font is
  // missing.
  FakeCaptionSettings settings;
  settings.radius = 6;
  settings.foreground = LYRColor::yellow();
  settings.background = LYRColor(0, 0, 0, 0.5);
  settings.window = LYRColor::red();
  auto library = settings.library();
  auto style = LYRMediaTextTrackStyle::createDefault(*library);
  ASSERT_TRUE(style);
  // No window type is set in the fake; rounded corners follow from the radius 6 being above 0.
  EXPECT_EQ(style->windowType(), kLYRMediaTextTrackStyleWindowTypeRoundedCorners);
  EXPECT_EQ(style->windowRoundedCornerRadius(), 6);
  EXPECT_EQ(style->foregroundColor(), LYRColor::yellow());
  EXPECT_EQ(style->backgroundColor(), LYRColor(0, 0, 0, 0.5));
  EXPECT_EQ(style->windowColor(), LYRColor::red());
  // Without a font descriptor there is no name to take, so the family stays absent and does not
  // become an empty text.
  EXPECT_FALSE(style->fontFamily());
}

}  // namespace
