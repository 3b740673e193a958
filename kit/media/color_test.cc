/*
 * Checks the colour's text form, clamping, archiving and equality through its public methods. The
 * text cases run from a table that parses each text and writes it back; the others build colours
 * from numbers chosen so that the expected bytes can be worked out by hand.
 */
#include "kit/media/color.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(ColorTest, CSSTextsBothWays) {
  // Bad texts expect four zero components and "#00000000". "FF000080A" has the right length of
  // nine, so it is the missing "#" alone that rejects it; "#FF0000800" has ten characters and
  // fails on length.
  struct Case {
    const char* name;
    const char* text;
    double red, green, blue, alpha;
    const char* written;  // the colour's CSS text
  } cases[] = {
      {"red half alpha", "#FF000080", 1, 0, 0, 128 / 255.0, "#FF000080"},
      {"lower-case digits", "#00ff00ff", 0, 1, 0, 1, "#00FF00FF"},
      {"without #", "FF000080A", 0, 0, 0, 0, "#00000000"},
      {"eight digits without #", "FF000080", 0, 0, 0, 0, "#00000000"},
      {"too long", "#FF0000800", 0, 0, 0, 0, "#00000000"},
      {"empty", "", 0, 0, 0, 0, "#00000000"},
      // A text that only starts with digits is bad text, not a partial colour.
      {"non-hex tail", "#12ZZZZZZ", 0, 0, 0, 0, "#00000000"},
      {"sign inside", "#+1234567", 0, 0, 0, 0, "#00000000"},
      {"space inside", "# 1234567", 0, 0, 0, 0, "#00000000"},
  };
  for (const Case& c : cases) {
    // Names the table row in a failure message, as the expectations below are shared by all rows.
    SCOPED_TRACE(c.name);
    LYRColor color = LYRColor::createWithCSSString(c.text);
    // Compares within a few units in the last place, which suits quotients such as 128 / 255.
    EXPECT_DOUBLE_EQ(color.redComponent(), c.red);
    EXPECT_DOUBLE_EQ(color.greenComponent(), c.green);
    EXPECT_DOUBLE_EQ(color.blueComponent(), c.blue);
    EXPECT_DOUBLE_EQ(color.alphaComponent(), c.alpha);
    EXPECT_EQ(color.CSSString(), c.written);
  }
}

// One colour covers four kinds of bad input: above the range, below it, NaN and infinity. The
// written text then shows that each ended as a plain byte.
TEST(ColorTest, ComponentsAreClampedAndNeverNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  LYRColor color(1.5, -0.5, nan, inf);
  EXPECT_EQ(color.redComponent(), 1);
  EXPECT_EQ(color.greenComponent(), 0);
  EXPECT_EQ(color.blueComponent(), 0);
  EXPECT_EQ(color.alphaComponent(), 1);
  EXPECT_EQ(color.CSSString(), "#FF0000FF");
  EXPECT_EQ(LYRColor(0.5, 0.5, 0.5).alphaComponent(), 1);
  // Rounding: 0.5 x 255 + 0.5 = 128.
  EXPECT_EQ(LYRColor(0.5, 0.2, 0.0, 1).CSSString(), "#803300FF");
}

TEST(ColorTest, NamedColoursArchivingAndEquality) {
  EXPECT_EQ(LYRColor::yellow().CSSString(), "#FFFF00FF");
  EXPECT_EQ(LYRColor::magenta().CSSString(), "#FF00FFFF");
  EXPECT_EQ(LYRColor::cyan(), LYRColor(0, 1, 1, 1));
  EXPECT_FALSE(LYRColor::white() == LYRColor::black());

  std::map<std::string, double> coder;
  // These fractions are exact in binary, so the comparisons after the round trip need no
  // tolerance.
  LYRColor(0.25, 0.5, 0.75, 0.125).encodeWithCoder(coder);
  EXPECT_EQ(coder.size(), 4u);
  EXPECT_EQ(coder["alpha"], 0.125);
  LYRColor decoded = LYRColor::createWithCoder(coder);
  EXPECT_EQ(decoded, LYRColor(0.25, 0.5, 0.75, 0.125));
  EXPECT_EQ(decoded.hash(), LYRColor(0.25, 0.5, 0.75, 0.125).hash());
  coder["red"] = 7;  // an archive from elsewhere is clamped like any input
  EXPECT_EQ(LYRColor::createWithCoder(coder).redComponent(), 1);
  // The search starts at ":LYRColor>" because the address before it varies. The bytes are 64, 128,
  // 191 and 32: for blue, 0.75 x 255 + 0.5 = 191.75, cut to 191, or BF.
  EXPECT_NE(decoded.description().find(":LYRColor> #4080BF20"), std::string::npos)
      << decoded.description();
}

}  // namespace
