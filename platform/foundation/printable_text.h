#pragma once

#include <string>
#include <string_view>

namespace platform {

// Text from the network (a receiver's name, model, id, address, error
// texts) made safe to show wherever it is shown: in a window, a list row, a
// menu, a tooltip, an alert, a status file, on a terminal or in a log. It
// is the one gate every such text passes once, where it is put into a line
// or handed to a view.
//
// - Control characters (C0, DEL and the C1 range, which terminals read as
//   commands and views as line breaks) become visible escapes ("\x1b",
//   "\x0a", "\u009b"), as do bytes that are not UTF-8.
// - The other line breaks (U+2028, U+2029) become "\u2028", "\u2029".
// - The direction controls (U+200E, U+200F, U+202A to U+202E, U+2066 to
//   U+2069, U+061C) become escapes too: a right-to-left override inside a
//   name would otherwise turn everything after it backwards, the words
//   around the name included.
// - Every character that is there without being seen becomes an escape
//   too: the format characters (zero-width space and joiners, word joiner,
//   soft hyphen, byte-order mark, tags and the like) and every other
//   default-ignorable character (fillers, variation selectors): "\u200b",
//   "\ufeff", "\U000e0001". So two different names never look the same
//   by what cannot be seen.
// - Except where such a character is part of how the text is spelt, and
//   shows as the shape it makes: a zero-width joiner between two
//   pictographs of an emoji sequence (a family of three) or after a virama (a
//   Devanagari half form), a zero-width non-joiner after a virama or
//   between two letters of a joining script that would otherwise join
//   (Persian), a variation selector after a character it chooses a drawing
//   of (a red heart, an ideographic variant, a Mongolian letter), the tags of a
//   recommended emoji flag. Anywhere else (at the start or the end,
//   doubled, between Latin letters) it is escaped.
// - A combining mark past the sixth on one character becomes an escape: a
//   pile of them would draw far outside the text's line.
// - A backslash is doubled, so an escape cannot be forged.
// Everything else stays as it is, right-to-left scripts included.
std::string PrintableText(std::string_view text);

// The same text between double quotes, a quote inside it escaped ("\""),
// so a receiver's name cannot close the quotes early and fake the rest of
// the line.
std::string QuotedText(std::string_view text);

}  // namespace platform
