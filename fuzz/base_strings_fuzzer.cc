// Text helpers on arbitrary bytes: JSON escaping must always give valid,
// script-safe JSON string text; UTF-16 conversion must give well-formed
// UTF-16; strict integer parsing must agree with strtol; the shortest double
// text must read back as the same double.

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/json/string_escape.h"
#include "base/strings/icu_utf.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/utf_string_conversions.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckEscape(const std::string& input) {
  std::string out;
  base::EscapeJSONString(input, true, &out);
  Require(out.size() >= 2 && out.front() == '"' && out.back() == '"');
  const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
  const int64_t length = static_cast<int64_t>(out.size());
  for (int64_t i = 1; i < length - 1;) {
    const int64_t at = i;
    const base_icu::UChar32 c = base_icu::Utf8Next(bytes, &i, length);
    Require(c >= 0x20 && c != '<');  // decodes, no raw control or '<'
    if (c == '"') Require(false);    // every quote inside is escaped
    if (c == '\\') {
      const char next = out[static_cast<size_t>(i)];
      Require(std::strchr("bfnrt\\\"u", next) != nullptr);
      i += next == 'u' ? 5 : 1;
    }
    Require(i > at);
  }
}

void CheckUtf16(const std::string& input) {
  const base::string16 out = base::UTF8ToUTF16(input);
  for (size_t i = 0; i < out.size(); ++i) {
    const char16_t u = out[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      Require(i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF);
      ++i;
    } else {
      Require(u < 0xDC00 || u > 0xDFFF);
    }
  }
}

void CheckStringToInt(const std::string& input) {
  int value = 0;
  const bool ok = base::StringToInt(input, &value);
  // The strict form: optional sign, then only digits, within int range.
  size_t start = (!input.empty() && (input[0] == '+' || input[0] == '-')) ? 1 : 0;
  bool strict = input.size() > start;
  for (size_t i = start; i < input.size(); ++i)
    strict = strict && input[i] >= '0' && input[i] <= '9';
  long long reference = 0;
  if (strict) {
    errno = 0;
    reference = std::strtoll(input.c_str(), nullptr, 10);
    strict = errno == 0 && reference >= INT_MIN && reference <= INT_MAX;
  }
  Require(ok == strict);
  if (ok) Require(value == reference);
}

void CheckDouble(const uint8_t* data, size_t size) {
  if (size < sizeof(double)) return;
  double value;
  std::memcpy(&value, data, sizeof(value));
  const std::string text = base::DoubleToString(value);
  Require(text.size() < 32);
  if (value != value || value == __builtin_inf() || value == -__builtin_inf())
    return;
  const double back = std::strtod(text.c_str(), nullptr);
  Require(std::memcmp(&back, &value, sizeof(value)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CheckEscape(input);
  CheckUtf16(input);
  CheckStringToInt(input);
  CheckDouble(data, size);
  return 0;
}
