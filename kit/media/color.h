#pragma once

#include <cstddef>
#include <map>
#include <string>

// An RGBA colour, each component a double in 0...1, written on the wire as
// "#RRGGBBAA". Immutable value; any thread.
class LYRColor {
 public:
  // Each component is clamped to 0...1; a NaN component is taken as 0, so
  // that every colour can be written as text.
  LYRColor(double red, double green, double blue, double alpha = 1);
  // Transparent black.
  LYRColor() : LYRColor(0, 0, 0, 0) {}

  // "#" and exactly eight hexadecimal digits (red, green, blue, alpha); any
  // other text gives transparent black.
  static LYRColor createWithCSSString(const std::string& text);

  static LYRColor black() { return {0, 0, 0}; }
  static LYRColor red() { return {1, 0, 0}; }
  static LYRColor green() { return {0, 1, 0}; }
  static LYRColor blue() { return {0, 0, 1}; }
  static LYRColor cyan() { return {0, 1, 1}; }
  static LYRColor magenta() { return {1, 0, 1}; }
  static LYRColor yellow() { return {1, 1, 0}; }
  static LYRColor white() { return {1, 1, 1}; }

  double redComponent() const { return red_component_; }
  double greenComponent() const { return green_component_; }
  double blueComponent() const { return blue_component_; }
  double alphaComponent() const { return alpha_component_; }

  // "#%02X%02X%02X%02X", each component x 255 + 0.5 truncated.
  std::string CSSString() const;

  // Keyed archiving: the four components under "red", "green", "blue" and
  // "alpha"; decoding goes through the clamping constructor (missing keys
  // read as 0).
  void encodeWithCoder(std::map<std::string, double>& coder) const;
  static LYRColor createWithCoder(const std::map<std::string, double>& coder);

  // Components equal (differing by less than the smallest normal double).
  bool operator==(const LYRColor& other) const;
  size_t hash() const;
  // "<address:LYRColor> #RRGGBBAA".
  std::string description() const;

 private:
  double red_component_;
  double green_component_;
  double blue_component_;
  double alpha_component_;
};
