#include "platform/foundation/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

void Escape(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

// The length of the well-formed UTF-8 sequence at `s` (2 to 4), its code
// point in `cp`; 0 when the bytes there are not one.
size_t Utf8Sequence(std::string_view s, size_t at, uint32_t* cp) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[at + i]); };
  const uint8_t lead = byte(0);
  size_t n = 0;
  uint32_t value = 0;
  uint32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    n = 2, value = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, value = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return n;
}

// Code points shown escaped although they are well-formed: the C1
// controls, the line and paragraph separators, and every direction control
// (marks, embeddings, overrides, isolates).
bool ShownEscaped(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x200E ||
         cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
         cp == 0x061C;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      Escape(out, "\\x%02x", c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      uint32_t cp = 0;
      const size_t n = Utf8Sequence(text, i, &cp);
      if (n == 0) {
        Escape(out, "\\x%02x", c);
        ++i;
      } else if (ShownEscaped(cp)) {
        Escape(out, "\\u%04x", cp);
        i += n;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
    }
  }
  return out;
}

std::string QuotedText(std::string_view text) {
  std::string out = "\"";
  for (char c : PrintableText(text)) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace platform
