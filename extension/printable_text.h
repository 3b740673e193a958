#ifndef EXTENSION_PRINTABLE_TEXT_H_
#define EXTENSION_PRINTABLE_TEXT_H_

#include <string>
#include <string_view>

// Text from a receiver (its name, id, address, error texts) made safe to
// print on a terminal or write to a log: control characters (C0, DEL and
// the C1 range, which terminals read as commands) become visible escapes
// ("\x1b", "\u009b"), as do bytes that are not UTF-8; a backslash is
// doubled so an escape cannot be forged. Everything else stays as it is.
std::string PrintableText(std::string_view text);

// The same text between double quotes, a quote inside it escaped ("\""),
// so a receiver's name cannot close the quotes early and fake the rest of
// the line.
std::string QuotedText(std::string_view text);

#endif  // EXTENSION_PRINTABLE_TEXT_H_
