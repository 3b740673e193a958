#ifndef BASE_JSON_STRING_ESCAPE_H_
#define BASE_JSON_STRING_ESCAPE_H_

#include <string>

#include "base/strings/string_piece.h"

namespace base {

// Appends str to *dest as JSON string text (in double quotes when
// put_in_quotes). Control characters are escaped and "<" becomes \u003C, so
// the text can sit inside an HTML script block. Returns false when str is
// not valid UTF-8; each bad sequence is then written as U+FFFD, so the
// output is valid JSON either way.
bool EscapeJSONString(const StringPiece& str, bool put_in_quotes,
                      std::string* dest);

}  // namespace base

#endif  // BASE_JSON_STRING_ESCAPE_H_
