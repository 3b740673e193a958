/*
 * Checks URL text in two passes: first its characters and percent escapes, then the scheme, if a
 * colon comes before any slash, question mark or hash.
 */
#include "platform/foundation/url.h"

#include <cctype>
#include <cstring>

namespace platform {

bool IsValidURL(std::string_view text) {
  if (text.empty()) return false;
  static constexpr char kAllowed[] = "-._~:/?#[]@!$&'()*+,;=";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      if (!std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return false;
      }
      i += 2;
      continue;
    }
    // strchr also finds the NUL that ends kAllowed, so a zero byte needs its own test.
    if (c >= 0x80 || (!std::isalnum(c) && std::strchr(kAllowed, c) == nullptr) || c == 0) {
      return false;
    }
  }
  size_t colon = text.find(':');
  size_t first_delimiter = text.find_first_of("/?#");
  // In "a/b:c" the slash comes first, so the colon is part of the path.
  if (colon != std::string_view::npos && colon < first_delimiter) {
    if (colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
  }
  return true;
}

}  // namespace platform
