#include "platform/foundation/printable_text.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace platform {
namespace {

constexpr UChar32 kZeroWidthNonJoiner = 0x200C;
constexpr UChar32 kZeroWidthJoiner = 0x200D;
constexpr UChar32 kTextPresentation = 0xFE0E;
constexpr UChar32 kEmojiPresentation = 0xFE0F;
constexpr UChar32 kFirstTag = 0xE0020;
constexpr UChar32 kCancelTag = 0xE007F;
// The canonical combining class of a virama (a vowel killer).
constexpr uint8_t kViramaClass = 9;
// The most combining marks drawn over or around one character. Written
// languages put no more than a few on a letter (Vietnamese two, pointed
// Hebrew with its accents four, a Tibetan stack five); a name that piles up
// more reaches far above and below its line, so each one past these shows
// as its escape.
constexpr int kMostMarks = 6;

// One character of the text: a code point and where its bytes are, or a
// byte that is no part of well-formed UTF-8 (`cp` < 0).
struct Unit {
  UChar32 cp;
  size_t at;
  size_t size;
};

// The length of the well-formed UTF-8 sequence at `s` (2 to 4), its code
// point in `cp`; 0 when the bytes there are not one.
size_t Utf8Sequence(std::string_view s, size_t at, UChar32* cp) {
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
  *cp = static_cast<UChar32>(value);
  return n;
}

std::vector<Unit> Decode(std::string_view text) {
  std::vector<Unit> units;
  units.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    UChar32 cp = c;
    size_t n = 1;
    if (c >= 0x80) {
      n = Utf8Sequence(text, i, &cp);
      if (n == 0) cp = -1, n = 1;
    }
    units.push_back({cp, i, n});
    i += n;
  }
  return units;
}

bool Is(UChar32 cp, UProperty property) { return cp >= 0 && u_hasBinaryProperty(cp, property); }

// Characters that are there without being seen, or that steer how the
// text around them is read: controls (C0, DEL, C1), format characters
// (direction controls, zero-width space and joiners, word joiner, soft
// hyphen, byte-order mark, tags, ...), the line and paragraph separators,
// and everything else Unicode says draws as nothing (fillers, variation
// selectors, the combining grapheme joiner).
bool Unseen(UChar32 cp) {
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return Is(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
  }
}

bool Mark(UChar32 cp) {
  const int8_t type = cp < 0 ? 0 : u_charType(cp);
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

bool Virama(UChar32 cp) { return cp >= 0 && u_getCombiningClass(cp) == kViramaClass; }

UJoiningType Joining(UChar32 cp) {
  if (cp < 0) return U_JT_NON_JOINING;
  return static_cast<UJoiningType>(u_getIntPropertyValue(cp, UCHAR_JOINING_TYPE));
}

bool InScript(UChar32 cp, UScriptCode script) {
  UErrorCode error = U_ZERO_ERROR;
  return cp >= 0 && uscript_getScript(cp, &error) == script && U_SUCCESS(error);
}

// The units around position `i`, or -1 past either end.
UChar32 At(const std::vector<Unit>& units, size_t i) { return i < units.size() ? units[i].cp : -1; }

// A zero-width joiner inside an emoji sequence: a pictograph (its
// presentation selector or skin tone may follow it) before, a pictograph
// after (a family, a rainbow flag, a technologist with a skin tone).
bool JoinsPictographs(const std::vector<Unit>& units, size_t i) {
  if (i == 0 || !Is(At(units, i + 1), UCHAR_EXTENDED_PICTOGRAPHIC)) return false;
  size_t before = i - 1;
  const UChar32 cp = units[before].cp;
  if ((cp == kEmojiPresentation || Is(cp, UCHAR_EMOJI_MODIFIER)) && before > 0) --before;
  return Is(units[before].cp, UCHAR_EXTENDED_PICTOGRAPHIC);
}

// A zero-width non-joiner between two letters of a joining script that
// would otherwise join (Persian): one that joins towards it
// before, one that joins towards it after, transparent marks between.
bool KeepsLettersApart(const std::vector<Unit>& units, size_t i) {
  size_t before = i;
  UJoiningType left = U_JT_NON_JOINING;
  while (before > 0) {
    left = Joining(units[--before].cp);
    if (left != U_JT_TRANSPARENT) break;
  }
  if (left != U_JT_LEFT_JOINING && left != U_JT_DUAL_JOINING) return false;
  UJoiningType right = U_JT_NON_JOINING;
  for (size_t after = i + 1; after < units.size(); ++after) {
    right = Joining(units[after].cp);
    if (right != U_JT_TRANSPARENT) break;
  }
  return right == U_JT_RIGHT_JOINING || right == U_JT_DUAL_JOINING;
}

// A variation selector right after a character it chooses a drawing of:
// text or emoji presentation after an emoji (a red heart); an ideographic variant
// after a Han ideograph; a free variation selector after a Mongolian
// letter; a standardised variant after a mathematical symbol or a letter
// of Myanmar, Phags-pa or Manichaean.
bool SelectsADrawing(UChar32 selector, UChar32 base) {
  if (base < 0 || Unseen(base) || Mark(base)) return false;
  if (selector == kTextPresentation || selector == kEmojiPresentation) {
    if (Is(base, UCHAR_EMOJI)) return true;
  }
  if (selector >= 0x180B && selector <= 0x180F) return InScript(base, USCRIPT_MONGOLIAN);
  if (Is(base, UCHAR_UNIFIED_IDEOGRAPH)) return true;
  if (selector > 0xFE0D || selector < 0xFE00) return false;
  return u_charType(base) == U_MATH_SYMBOL || InScript(base, USCRIPT_MYANMAR) ||
         InScript(base, USCRIPT_PHAGS_PA) || InScript(base, USCRIPT_MANICHAEAN);
}

// Marks the tags of every emoji tag sequence Unicode recommends (the flags
// of England, Scotland and Wales: a black flag, tags spelling the region,
// a cancel tag) as part of the spelling. Any other run of tags is hidden
// text.
void KeepEmojiTagSequences(const std::vector<Unit>& units, std::vector<bool>& keep) {
  for (size_t i = 1; i < units.size(); ++i) {
    if (units[i].cp < kFirstTag || units[i].cp > kCancelTag || units[i - 1].cp < 0 ||
        units[i - 1].cp >= kFirstTag) {
      continue;
    }
    size_t end = i;
    while (end < units.size() && units[end].cp >= kFirstTag && units[end].cp < kCancelTag) ++end;
    if (end == units.size() || units[end].cp != kCancelTag) continue;
    std::u16string sequence;
    for (size_t j = i - 1; j <= end; ++j) {
      // Every unit here is a decoded code point.
      UChar pair[2];
      int32_t n = 0;
      U16_APPEND_UNSAFE(pair, n, units[j].cp);
      sequence.append(pair, pair + n);
    }
    if (!u_stringHasBinaryProperty(sequence.data(), static_cast<int32_t>(sequence.size()),
                                   UCHAR_RGI_EMOJI_TAG_SEQUENCE)) {
      continue;
    }
    for (size_t j = i; j <= end; ++j) keep[j] = true;
  }
}

// Whether the unseen character at `i` is part of how the text is spelt
// where it stands, and so drawn rather than shown as an escape.
bool Belongs(const std::vector<Unit>& units, size_t i) {
  const UChar32 cp = units[i].cp;
  const UChar32 before = i > 0 ? units[i - 1].cp : -1;
  if (cp == kZeroWidthJoiner) return Virama(before) || JoinsPictographs(units, i);
  if (cp == kZeroWidthNonJoiner) return Virama(before) || KeepsLettersApart(units, i);
  if (Is(cp, UCHAR_VARIATION_SELECTOR)) return SelectsADrawing(cp, before);
  return false;
}

void Escape(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  const std::vector<Unit> units = Decode(text);
  std::vector<bool> keep(units.size());
  KeepEmojiTagSequences(units, keep);
  std::string out;
  out.reserve(text.size());
  int marks = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    marks = Mark(u.cp) ? marks + 1 : 0;
    if (u.cp == '\\') {
      out += "\\\\";
    } else if (u.cp < 0) {
      Escape(out, "\\x%02x", static_cast<uint8_t>(text[u.at]));
    } else if (u.cp < 0x20 || u.cp == 0x7F) {
      Escape(out, "\\x%02x", static_cast<unsigned>(u.cp));
    } else if ((Unseen(u.cp) && !keep[i] && !Belongs(units, i)) || marks > kMostMarks) {
      // Beyond the first plane, eight digits: "\\ue0001" would read as
      // U+E000 and a "1".
      Escape(out, u.cp > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(u.cp));
    } else {
      out.append(text.substr(u.at, u.size));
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
