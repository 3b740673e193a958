/*
 * Holds the arithmetic behind the colour value: clamping, reading and writing the hexadecimal
 * text, keyed archiving, comparison and hashing. Text and archive input both end in the
 * four-component constructor, so Clamp() is the one gate through which components enter.
 * CSSString() relies on that gate, since its byte conversion needs components in 0...1.
 */
#include "kit/media/color.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>

#include "kit/media/internal/enum_texts.h"

namespace {

// NaN has to be tested by name: it compares false with everything, so the last line would hand it
// back unchanged. Infinity becomes 1 and minus infinity 0.
double Clamp(double component) {
  if (std::isnan(component) || component <= 0) return 0;  // also -0
  return component > 1 ? 1 : component;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

LYRColor::LYRColor(double red, double green, double blue, double alpha)
    : red_component_(Clamp(red)),
      green_component_(Clamp(green)),
      blue_component_(Clamp(blue)),
      alpha_component_(Clamp(alpha)) {}

LYRColor LYRColor::createWithCSSString(const std::string& text) {
  if (text.size() != 9 || text[0] != '#') return LYRColor();
  // Every one of the eight characters must be a digit: a text such as
  // "#12ZZZZZZ" is bad text, not the colour of its leading digits.
  double components[4];
  // Pair i sits at positions 1 + 2i and 2 + 2i. In "#FF000080" the pair for i = 3 is '8' and '0',
  // giving 8 x 16 + 0 = 128 and an alpha of 128 / 255, about 0.502.
  for (int i = 0; i < 4; ++i) {
    int high = HexDigit(text[1 + 2 * i]);
    int low = HexDigit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return LYRColor();
    components[i] = (high * 16 + low) / 255.0;
  }
  return LYRColor(components[0], components[1], components[2], components[3]);
}

std::string LYRColor::CSSString() const {
  // Adding 0.5 makes the truncation round to nearest: 0.25 gives 64.25, so 64, written "40". A
  // component of 1 gives 255.5, so 255, and two digits are enough.
  auto byte = [](double component) { return static_cast<unsigned>(component * 255 + 0.5); };
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(red_component_),
                byte(green_component_), byte(blue_component_), byte(alpha_component_));
  return text;
}

void LYRColor::encodeWithCoder(std::map<std::string, double>& coder) const {
  coder["red"] = red_component_;
  coder["green"] = green_component_;
  coder["blue"] = blue_component_;
  coder["alpha"] = alpha_component_;
}

LYRColor LYRColor::createWithCoder(const std::map<std::string, double>& coder) {
  auto get = [&](const char* key) {
    auto it = coder.find(key);
    return it == coder.end() ? 0.0 : it->second;
  };
  // A missing "alpha" is passed on as 0 and so gives a transparent colour; the constructor's
  // default of 1 does not apply here.
  return LYRColor(get("red"), get("green"), get("blue"), get("alpha"));
}

bool LYRColor::operator==(const LYRColor& other) const {
  // The margin is so small that ordinary components must match exactly: 0.5 and the next double
  // above it already count as different.
  return std::fabs(red_component_ - other.red_component_) < DBL_MIN &&
         std::fabs(green_component_ - other.green_component_) < DBL_MIN &&
         std::fabs(blue_component_ - other.blue_component_) < DBL_MIN &&
         std::fabs(alpha_component_ - other.alpha_component_) < DBL_MIN;
}

size_t LYRColor::hash() const {
  using lyr_media_internal::HashCombine;
  std::hash<double> h;
  size_t result = 17;
  for (double c : {red_component_, green_component_, blue_component_, alpha_component_}) {
    result = HashCombine(result, h(c));
  }
  return result;
}

std::string LYRColor::description() const {
  // The address is that of this object, so two equal colours normally describe themselves
  // differently.
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<" + std::string(address) + ":LYRColor> " + CSSString();
}
