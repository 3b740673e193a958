#include "platform/foundation/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

void Escape(std::string& out, const char* format, unsigned value) {
  char buffer[16];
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
// controls, the line and paragraph separators, every direction control
// (marks, embeddings, overrides, isolates), and every other character that
// formats without being seen: the format characters (zero-width space and
// joiners, word joiner, soft hyphen, byte-order mark, invisible operators,
// interlinear annotation, tags) and the characters a text shows as nothing
// (fillers, variation selectors). Kept, any of them would make two
// different names look the same.
bool ShownEscaped(uint32_t cp) {
  struct Range {
    uint32_t first, last;
  };
  static constexpr Range kEscaped[] = {
      {0x0080, 0x009F},    // C1 controls
      {0x00AD, 0x00AD},    // soft hyphen
      {0x034F, 0x034F},    // combining grapheme joiner
      {0x0600, 0x0605},    // number signs that format what follows
      {0x061C, 0x061C},    // Arabic letter mark
      {0x06DD, 0x06DD},    // end of ayah
      {0x070F, 0x070F},    // Syriac abbreviation mark
      {0x0890, 0x0891},    // pound and piastre marks above
      {0x08E2, 0x08E2},    // disputed end of ayah
      {0x115F, 0x1160},    // Hangul fillers
      {0x17B4, 0x17B5},    // Khmer inherent vowels
      {0x180B, 0x180F},    // Mongolian variation selectors and vowel separator
      {0x200B, 0x200F},    // zero-width space, non-joiner, joiner; direction marks
      {0x2028, 0x202E},    // line and paragraph separators; embeddings, overrides
      {0x2060, 0x206F},    // word joiner, invisible operators, isolates, shaping controls
      {0x3164, 0x3164},    // Hangul filler
      {0xFE00, 0xFE0F},    // variation selectors
      {0xFEFF, 0xFEFF},    // byte-order mark (zero-width no-break space)
      {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
      {0xFFF0, 0xFFFB},    // interlinear annotation, and the unassigned ones before it
      {0x110BD, 0x110BD},  // Kaithi number sign
      {0x110CD, 0x110CD},  // Kaithi number sign above
      {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
      {0x1BCA0, 0x1BCA3},  // shorthand format controls
      {0x1D173, 0x1D17A},  // musical symbol format controls
      {0xE0000, 0xE0FFF},  // tags, variation selectors supplement
  };
  for (const Range& r : kEscaped) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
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
        // Beyond the first plane, eight digits: "\\ue0001" would read as
        // U+E000 and a "1".
        Escape(out, cp > 0xFFFF ? "\\U%08x" : "\\u%04x", cp);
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
