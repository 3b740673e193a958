// One small value type for session properties, frame options and buffer
// attachments: null, booleans, numbers, strings, arrays and dictionaries.
// A plain value; copied freely.
#ifndef PLATFORM_MEDIA_MEDIA_VALUE_H_
#define PLATFORM_MEDIA_MEDIA_VALUE_H_

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class MediaValue {
 public:
  using Array = std::vector<MediaValue>;
  using Dictionary = std::map<std::string, MediaValue>;

  MediaValue() = default;
  MediaValue(bool b) : v_(b) {}                           // NOLINT: values convert implicitly
  MediaValue(int i) : v_(static_cast<int64_t>(i)) {}      // NOLINT
  MediaValue(int64_t i) : v_(i) {}                        // NOLINT
  MediaValue(double d) : v_(d) {}                         // NOLINT
  MediaValue(const char* s) : v_(std::string(s)) {}       // NOLINT
  MediaValue(std::string s) : v_(std::move(s)) {}         // NOLINT
  MediaValue(Array a) : v_(std::move(a)) {}               // NOLINT
  MediaValue(Dictionary d) : v_(std::move(d)) {}          // NOLINT

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool isBool() const { return std::holds_alternative<bool>(v_); }
  bool isNumber() const { return std::holds_alternative<int64_t>(v_) || std::holds_alternative<double>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isArray() const { return std::holds_alternative<Array>(v_); }
  bool isDictionary() const { return std::holds_alternative<Dictionary>(v_); }

  // Typed reads: false (out untouched) for a value of another kind. Numbers
  // read as either integer or double.
  bool getBool(bool* out) const;
  bool getInt(int64_t* out) const;
  bool getDouble(double* out) const;
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const Array* array() const { return std::get_if<Array>(&v_); }
  Array* array() { return std::get_if<Array>(&v_); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
  Dictionary* dictionary() { return std::get_if<Dictionary>(&v_); }

  // Dictionary lookup; null when this is no dictionary or lacks the key.
  const MediaValue* find(const std::string& key) const;

  bool operator==(const MediaValue& other) const { return v_ == other.v_; }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, Array, Dictionary> v_;
};

}  // namespace platform

#endif  // PLATFORM_MEDIA_MEDIA_VALUE_H_
