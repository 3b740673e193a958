/*
 * Cuts strings at delimiters in three ways: into trimmed copies, into views of the input, and into
 * key-value pairs. The pair splitter is built on the copying one, so its pairs arrive already
 * trimmed at their outer ends. The two functions with an output vector clear it first.
 */
#include "base/strings/string_split.h"

#include "base/strings/string_util.h"

namespace base {

void SplitString(const std::string& str, char c, std::vector<std::string>* r) {
  r->clear();
  const size_t size = str.size();
  size_t last = 0;
  // Runs to size inclusive so that the end of the string closes the last piece: ",a," gives "",
  // "a" and "".
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || str[i] == c) {
      std::string piece;
      TrimWhitespace(str.substr(last, i - last), TRIM_ALL, &piece);
      r->push_back(std::move(piece));
      last = i + 1;
    }
  }
  if (r->size() == 1 && r->front().empty()) r->clear();
}

std::vector<StringPiece> SplitStringPiece(StringPiece input,
                                          StringPiece separators,
                                          WhitespaceHandling whitespace,
                                          SplitResult result_type) {
  std::vector<StringPiece> result;
  if (input.empty()) return result;

  size_t start = 0;
  // npos marks that the last piece is done. After a trailing separator, start equals the input's
  // size, and one more round yields the final empty piece.
  while (start != StringPiece::npos) {
    size_t end = separators.size() == 1 ? input.find(separators[0], start)
                                        : input.find_first_of(separators, start);
    StringPiece piece;
    if (end == StringPiece::npos) {
      piece = input.substr(start);
      start = StringPiece::npos;
    } else {
      piece = input.substr(start, end - start);
      start = end + 1;
    }
    // Trimming precedes the emptiness test, so a piece of spaces is dropped when only non-empty
    // ones are wanted.
    if (whitespace == TRIM_WHITESPACE)
      piece = TrimString(piece, kWhitespaceASCII, TRIM_ALL);
    if (result_type == SPLIT_WANT_ALL || !piece.empty())
      result.push_back(piece);
  }
  return result;
}

bool SplitStringIntoKeyValuePairs(const std::string& line,
                                  char key_value_delimiter,
                                  char key_value_pair_delimiter,
                                  StringPairs* key_value_pairs) {
  key_value_pairs->clear();

  std::vector<std::string> pairs;
  SplitString(line, key_value_pair_delimiter, &pairs);

  bool success = true;
  for (const std::string& pair : pairs) {
    if (pair.empty()) continue;

    const size_t end_key_pos = pair.find(key_value_delimiter);
    if (end_key_pos == std::string::npos) {
      // The failure is remembered but the loop goes on, so later pairs are still parsed.
      success = false;
      key_value_pairs->emplace_back();
      continue;
    }
    std::string key = pair.substr(0, end_key_pos);
    // Skips only the run of delimiters after the key: "a==1" gives "1", while "a=1=2" keeps "1=2".
    const size_t begin_value_pos =
        pair.find_first_not_of(key_value_delimiter, end_key_pos);
    if (begin_value_pos == std::string::npos) {
      success = false;
      key_value_pairs->emplace_back(std::move(key), std::string());
      continue;
    }
    key_value_pairs->emplace_back(std::move(key),
                                  pair.substr(begin_value_pos));
  }
  return success;
}

}  // namespace base
