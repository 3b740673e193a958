#ifndef BASE_STRINGS_STRING_SPLIT_H_
#define BASE_STRINGS_STRING_SPLIT_H_

#include <string>
#include <utility>
#include <vector>

#include "base/strings/string_piece.h"

namespace base {

enum WhitespaceHandling {
  KEEP_WHITESPACE = 0,
  TRIM_WHITESPACE = 1,
};

enum SplitResult {
  SPLIT_WANT_ALL = 0,
  SPLIT_WANT_NONEMPTY = 1,
};

// *r = the pieces of str between occurrences of c, each trimmed of ASCII
// whitespace, empty pieces kept. A result of one empty piece becomes no
// pieces, so an empty or all-whitespace input gives an empty vector.
void SplitString(const std::string& str, char c, std::vector<std::string>* r);

// Views into input, split on any character of separators. An empty input
// gives no pieces.
std::vector<StringPiece> SplitStringPiece(StringPiece input,
                                          StringPiece separators,
                                          WhitespaceHandling whitespace,
                                          SplitResult result_type);

typedef std::vector<std::pair<std::string, std::string>> StringPairs;

// Splits line on pair_delimiter into "key<kv>value" pairs; leading repeats of
// the key-value delimiter before a value are skipped. A piece without the
// delimiter adds (empty, empty), one without a value adds (key, empty); either
// makes the result false, but every non-empty piece adds a pair.
bool SplitStringIntoKeyValuePairs(const std::string& line,
                                  char key_value_delimiter,
                                  char key_value_pair_delimiter,
                                  StringPairs* key_value_pairs);

}  // namespace base

#endif  // BASE_STRINGS_STRING_SPLIT_H_
